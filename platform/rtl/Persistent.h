#pragma once
// TPersistent: the base of every object whose published properties a form
// description stores (components, collections and their items, sub-objects
// such as fonts). It knows its class name, how to copy itself from another
// persistent object (Assign), and its dotted name path for error messages.
//
// Not copyable: copying goes through Assign, which each class defines for the
// sources it understands. Not thread-safe.

#include "platform/rtl/Exception.h"

#include <string>

namespace lark::rtl {

class TPersistent {
public:
    TPersistent() = default;
    virtual ~TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;

    // The class name as a form description writes it ("TFieldDef"). Every
    // class with published properties overrides it; the property registry
    // finds a class's properties by this name.
    virtual std::string ClassName() const { return "TPersistent"; }

    // Copies `source` into this object. The default asks the source to assign
    // itself to this object (AssignTo); when neither side knows the other,
    // EConvertError "Cannot assign a <source class> to a <this class>".
    virtual void Assign(const TPersistent& source);

    // Dotted path naming this object from its root ("Form1.DBGrid1").
    virtual std::string GetNamePath() const;

protected:
    // The reverse of Assign; the default raises the EConvertError above.
    virtual void AssignTo(TPersistent& dest) const;
    // The object this one belongs to, for GetNamePath; nullptr for a root.
    virtual TPersistent* GetOwner() const { return nullptr; }
};

} // namespace lark::rtl
