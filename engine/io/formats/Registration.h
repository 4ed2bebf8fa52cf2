#pragma once
// Registers the binary, CSV and JSON formats with the form reader, so that a
// form description can hold them and a table's format properties refer to
// them. Their flag sets keep their defaults there.

namespace lark::engine {

void RegisterStreamFormatClasses();

} // namespace lark::engine
