/*
 * Default copying and naming: Assign hands the work to the source's AssignTo, which by default
 * raises EConvertError naming both classes.
 */
#include "platform/rtl/Persistent.h"

namespace lark::rtl {

void TPersistent::Assign(const TPersistent& source)
{
    source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const
{
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

std::string TPersistent::GetNamePath() const
{
    return ClassName();
}

} // namespace lark::rtl
