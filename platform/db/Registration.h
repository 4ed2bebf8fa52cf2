#pragma once
// Registers the data-access classes that form descriptions store: field and
// index definitions, the dataset base and the data source. The first call
// registers them; later calls do nothing, so every layer that reads forms may
// call it at start-up.

namespace lark::db {

void RegisterDataAccessClasses();

} // namespace lark::db
