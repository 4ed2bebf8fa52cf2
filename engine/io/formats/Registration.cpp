// The concrete formats as classes a form description can create by name.

#include "engine/io/formats/BinaryFormat.h"
#include "engine/io/formats/CsvFormat.h"
#include "engine/io/formats/JsonFormat.h"
#include "engine/io/formats/Registration.h"
#include "platform/rtl/Properties.h"

namespace lark::engine {

void RegisterStreamFormatClasses()
{
    rtl::RegisterClass<TqelBinaryFormat>("TqelBinaryFormat", "TComponent");
    rtl::RegisterClass<TqelCsvFormat>("TqelCsvFormat", "TComponent");
    rtl::RegisterClass<TqelJsonFormat>("TqelJsonFormat", "TComponent");
}

} // namespace lark::engine
