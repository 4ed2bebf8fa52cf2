#pragma once
// Registers the published properties of the widget classes (and of the data
// source) so that form descriptions can create and store them. Call once at
// start-up, before the first form is read; calling again is harmless.

namespace lark::vcl {

void RegisterVclClasses();

} // namespace lark::vcl
