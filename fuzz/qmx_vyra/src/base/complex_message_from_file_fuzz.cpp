// An episode folder whose list file and "misc.info" come from the input, split at its first NUL
// byte. Building either fails or gives a JSON text with the message type and both covers, whose
// attachments are the folder's two cover paths.
#include "fuzz/fuzz_check.h"
#include "qmx_extern_libs/include/simple/json.h"
#include "qmx_vyra/src/base/complex_message_from_file.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
const std::string& Folder()
{
    static const std::string folder = []
    {
        std::string pattern = "/tmp/quorvel-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        std::string path = made ? made : "/tmp";
        std::ofstream(path + "/cover_thumbnail.webp") << "thumb";
        return path;
    }();
    return folder;
}

void Put(const std::string& name, const std::string& bytes)
{
    std::ofstream(Folder() + "/" + name, std::ios::binary) << bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    Put("list.json", input.substr(0, cut));
    Put("misc.info", cut == std::string::npos ? std::string("{}") : input.substr(cut + 1));
    const std::string path = Folder() + "/list.json";
    osn_variant variant = {};
    variant.type = osne_variant_complex;
    if(!osn::BuildComplexMessageFromFile(osn_cstr{uint32_t(path.size()), path.data()}, variant))
        return 0;
    const simple::json text(variant.complex.json.text, variant.complex.json.length);
    int type = 0;
    fuzz::Check(text.get_kv("type", type) && (type == 3 || type == 4));
    fuzz::Check(text.contains(type == 4 ? "episodes" : "episode") && text.contains("img"));
    fuzz::Check(variant.complex.count == 2 && variant.complex.tiny_blob.length == 5);
    const osn_cdata cover = variant.complex.items[1].data;
    fuzz::Check(std::string(reinterpret_cast<const char*>(cover.data), cover.length) ==
                Folder() + "/cover.webp");
    return 0;
}
