/*
 * Formats decimals into fixed text, and lets a spliced JSON value or raw bytes be measured by
 * GetLength and then written by CopyTo; the two counts must agree, since a sink measures only
 * once.
 */
#include "Nubo/core/rt/json_builder.h"

namespace rt
{
namespace _details
{
_JDouble _JsonDouble(double x)
{
    _JDouble d{};
    if(std::isfinite(x))
        d._len = uint8_t(string_ops::ftoa<double>(x, d._text, 4));
    else
        std::memcpy(d._text, "null", 4), d._len = 4;
    return d;
}
} // namespace _details

_JVal::_JVal(const String_Ref& text, bool length_prefixed) : _length_prefixed(length_prefixed)
{
    // Raw bytes keep their outer blanks, which count towards the prefixed length.
    _text = length_prefixed ? text : text.TrimSpace();
    if(length_prefixed)
        _SetBinLen();
}

void _JVal::_SetBinLen()
{
    _digit_count = uint32_t(tos::S_<1, 12>::__toS(_digits, uint32_t(_text.GetLength())));
}

uint32_t _JVal::GetLength() const
{
    // The bytes hello become <5/hello>: 5 bytes, 1 digit and 3 marks make 9.
    if(_length_prefixed)
        return uint32_t(_text.GetLength()) + _digit_count + 3;
    return _text.NotEmpty() ? uint32_t(_text.GetLength()) : 4;
}

uint32_t _JVal::CopyTo(char* out) const
{
    if(!_length_prefixed)
        return _details::_JCopy(out, _text.NotEmpty() ? _text : String_Ref("null", 4));
    uint32_t n = 0;
    out[n++] = '<';
    n += _details::_JCopy(out + n, String_Ref(_digits, _digit_count));
    out[n++] = '/';
    n += _details::_JCopy(out + n, _text);
    out[n++] = '>';
    return n;
}
} // namespace rt
