/*
 * Scans the head of a page as plain text, without parsing HTML. FindMetaRefresh walks the
 * http-equiv attributes and hands each one, up to its closing '>', to TargetInTag, which looks for
 * the remaining parts in a fixed order. The first tag with all parts gives the target.
 */
#include "Nubo/core/inet/meta_refresh.h"

namespace inet
{
namespace
{
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// The first position of the lower-case word at or after from, letters compared in any case.
uint64_t FindFolded(const rt::String_Ref& text, const char* word, uint64_t from)
{
    uint64_t n = 0;
    while(word[n])
        n++;
    for(uint64_t i = from; i + n <= text.GetLength(); i++)
    {
        uint64_t k = 0;
        while(k < n && Lower(text[i + k]) == word[k])
            k++;
        if(k == n)
            return i;
    }
    // A miss answers the text's length, and a search from there misses again. TargetInTag can
    // therefore chain its searches and test the position once at the end.
    return text.GetLength();
}

// The target of one http-equiv attribute whose tag spans [begin, end).
bool TargetInTag(const rt::String_Ref& tag, rt::String_Ref& target)
{
    uint64_t at = FindFolded(tag, "refresh", 0);
    at = FindFolded(tag, "content", at);
    at = FindFolded(tag, "\"", at);
    at = FindFolded(tag, "url", at);
    at = FindFolded(tag, "=", at);
    if(at >= tag.GetLength())
        return false;
    // In content="5; url=/next" the position is at the '=' after url, so the text up to the next
    // quote is /next.
    uint64_t close = FindFolded(tag, "\"", at + 1);
    if(close >= tag.GetLength())
        close = FindFolded(tag, "'", at + 1);
    if(close >= tag.GetLength())
        return false;
    target = rt::String_Ref(tag.Begin() + at + 1, tag.Begin() + close).TrimSpace();
    return true;
}
} // namespace

bool FindMetaRefresh(const rt::String_Ref& html, rt::String_Ref& target)
{
    // Without a "<body" the whole text counts as head.
    rt::String_Ref head(html.Begin(), FindFolded(html, "<body", 0));
    for(uint64_t at = FindFolded(head, "http-equiv", 0); at < head.GetLength();
        at = FindFolded(head, "http-equiv", at + 1))
    {
        uint64_t end = at;
        while(end < head.GetLength() && head[end] != '>')
            end++;
        if(TargetInTag(rt::String_Ref(head.Begin() + at, end - at), target))
            return true;
    }
    return false;
}
} // namespace inet
