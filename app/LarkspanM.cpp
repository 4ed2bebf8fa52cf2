/*
 * Builds the main form from its form description: class registration runs once per process, then
 * the constructor reads the description and binds each named component to a typed member, and
 * MethodAddress hands the reader the button's handler by name.
 */
#include "LarkspanM.h"

#include "platform/rtl/Properties.h"
#include "platform/vcl/Themes.h"
#include "platform/vcl/VclClasses.h"

#include <mutex>

namespace lark::app {

namespace {

// Finds a component the form description must have created.
template <class T>
T* Bind(rtl::TComponent& form, const std::string& name)
{
    // dynamic_cast yields null both for a missing name and for a component of another class, so
    // either case raises the same EReadError.
    auto* component = dynamic_cast<T*>(form.FindComponent(name));
    if (!component)
        throw rtl::EReadError("The form description has no component " + name + " of the expected class");
    return component;
}

} // namespace

void RegisterLarkspanClasses()
{
    static std::once_flag once;
    // call_once keeps registration to a single run however many forms are built.
    std::call_once(once, [] {
        vcl::RegisterVclClasses();
        engine::RegisterMemTableClass();
        rtl::RegisterClass<TForm1>("TForm1", "TForm");
    });
}

TForm1::TForm1(rtl::TComponent* owner) : TForm(owner)
{
    // Registration comes first because the reader creates components from the class names in the
    // description.
    RegisterLarkspanClasses();
    LoadFromResource(":/forms/TFORM1");
    // Binding must follow LoadFromResource, since the components exist only once the description
    // has created them.
    DBGrid1 = Bind<vcl::TDBGrid>(*this, "DBGrid1");
    Panel1 = Bind<vcl::TPanel>(*this, "Panel1");
    bnSetStyle = Bind<vcl::TButton>(*this, "bnSetStyle");
    DBNavigator1 = Bind<vcl::TDBNavigator>(*this, "DBNavigator1");
    DataSource1 = Bind<db::TDataSource>(*this, "DataSource1");
    qelMemTable1 = Bind<engine::TqelMemTable>(*this, "qelMemTable1");
}

void TForm1::bnSetStyleClick(rtl::TComponent*)
{
    vcl::TStyleManager::TrySetStyle("Windows10 Blue", true);
}

rtl::TNotifyEvent TForm1::MethodAddress(const std::string& name)
{
    if (name == "bnSetStyleClick")
        return [this](rtl::TComponent* sender) { bnSetStyleClick(sender); };
    return TForm::MethodAddress(name);
}

} // namespace lark::app
