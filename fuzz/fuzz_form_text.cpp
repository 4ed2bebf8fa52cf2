// Form descriptions are outside input: a stored form creates memory tables with
// their field and index definitions and opens them. Any text either loads or
// is refused with one of the system's errors; nothing else may escape, and a
// form that loads writes a description that loads again to the same text.
//
// Inputs that name a file are skipped: a stored table may name the file it
// loads from and saves to, and the target must never touch the disk.
#include "engine/qelMemTable.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormText.h"
#include "platform/rtl/Properties.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace lark;

class TFuzzForm : public rtl::TComponent {
public:
    using rtl::TComponent::TComponent;
    std::string ClassName() const override { return "TFuzzForm"; }
};

bool NamesAFile(std::string_view text)
{
    constexpr std::string_view word = "file";
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

// The written text of a form read from `text`, or nothing when it is refused.
bool ReadAndWrite(std::string_view text, std::string& written)
{
    TFuzzForm form;
    try {
        rtl::ReadForm(form, text);
    } catch (const rtl::Exception&) {
        return false;
    }
    written = rtl::WriteForm(form);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    engine::RegisterMemTableClass();
    rtl::RegisterClass<TFuzzForm>("TFuzzForm", "TComponent");
    rtl::SetApplicationExceptionHandler([](const std::exception&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (NamesAFile(text))
        return 0;
    std::string written;
    if (!ReadAndWrite(text, written))
        return 0;
    std::string again;
    if (!ReadAndWrite(written, again) || again != written)
        std::abort();
    return 0;
}
