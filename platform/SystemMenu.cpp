// The window menu of a dialog. Window managers here keep their own menu to themselves, so each
// window carries one of its own, opened from its background and by Alt+Space.
#include "platform/SystemMenu.h"

#include "platform/Dialog.h"
#include "platform/DialogTemplate.h"

#include <QMenu>

namespace platform {

CMenu::CMenu(CDialog& owner) : m_owner(owner), m_pMenu(std::make_unique<QMenu>()) {
    m_pMenu->setTitle(QString::fromStdString(LoadResourceString(IDS_WINDOWMENU)));
    AppendMenu(MF_STRING, SC_MINIMIZE, LoadResourceString(IDS_WINDOWMENU_MINIMIZE));
    AppendMenu(MF_STRING, SC_CLOSE, LoadResourceString(IDS_WINDOWMENU_CLOSE));
}

CMenu::~CMenu() = default;

bool CMenu::AppendMenu(unsigned nFlags, unsigned nIdNewItem, const std::string& strItem) {
    if ((nFlags & MF_SEPARATOR) != 0) {
        m_pMenu->addSeparator();
        return true;
    }
    QAction* pAction = m_pMenu->addAction(QString::fromStdString(strItem));
    pAction->setData(nIdNewItem);
    QObject::connect(pAction, &QAction::triggered,
                     [this, nIdNewItem] { m_owner.HandleSysCommand(nIdNewItem); });
    return true;
}

} // namespace platform
