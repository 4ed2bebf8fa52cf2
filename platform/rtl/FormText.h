#pragma once
// Form descriptions: the readable text that stores a root component (a form)
// with every component it owns, their non-default published properties and
// their nesting, and that creates them all again.
//
//   object Form1: TForm1
//     Caption = 'Form1'                 text: quoted, '' inside, #nn for control bytes
//     Left = 0                          integer; floats as 1.5 or 2e-3
//     Active = True                     boolean
//     Align = alClient                  enumeration identifier
//     Anchors = [akRight, akBottom]     set
//     DataSource = DataSource1          reference to a component of the form (by name)
//     OnClick = bnSetStyleClick         event: a method of the root
//     Font.Name = 'Tahoma'              property of a sub-object
//     PickList = (                      string list
//       'Hide'
//       'Show')
//     Data = {0A1B...}                  raw bytes in hexadecimal
//     FieldDefs = <                     collection: one item block per item
//       item
//         Name = 'Desc'
//       end>
//     object Panel1: TPanel             a nested component; its parent is the
//     end                               enclosing object
//   end
//
// Reading creates the components in the stored order (owned by the root),
// sets csLoading on each, assigns the properties, resolves references and
// events once every component exists, then clears csLoading and calls Loaded
// on each component in creation order, the root first. Any error raises
// EReadError naming the line; the components created so far are destroyed
// and the root is left not loading. Objects and collections nest at most
// 256 levels deep; a deeper description is refused with EReadError.

#include "platform/rtl/Component.h"

#include <string>
#include <string_view>

namespace lark::rtl {

// Reads `text` into `root`, whose class must be the one the text names.
void ReadForm(TComponent& root, std::string_view text);

// Writes `root`, its properties and its children as a form description.
std::string WriteForm(const TComponent& root);

} // namespace lark::rtl
