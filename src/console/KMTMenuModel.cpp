/*
 * Holds a menu's title and its children, each with an opaque item stored under the same index.
 * AddChild grows both lists together, and the accessors rely on their equal length. The root adds
 * the link to the value grid and breaks it when it is destroyed.
 */
#include "console/KMTMenuModel.h"

#include "console/KMTSession.h"
#include "datadict/KCodesdb.h"
#include "datadict/Kdbmgr.h"

KMTMenuModel::KMTMenuModel(const QString &label, const QString &prefunc, KMTSession *session,
                           const QString &viewSecurity)
    : KMTEntryModel(prefunc, session, viewSecurity), m_label(label),
      m_labelHasMacros(label.contains(QLatin1String("$$"))), m_writtenLabel(label)
{}

void KMTMenuModel::SetCode(const QString &codeName)
{
    // Without a session the tested code becomes 0, not the kNoCode a new entry starts with.
    quint16 code = 0;
    if (KMTSession *session = GetSession())
        session->lookupCode(codeName, code, true);
    SetTestedCode(code);
}

void KMTMenuModel::AddChild(KMTEntryModel *entry)
{
    m_children.push_back(entry);
    m_childItems.push_back(nullptr);
}

KMTEntryModel *KMTMenuModel::GetChild(int index) const
{
    // The sign is checked before the cast, which would turn -1 into a huge index.
    return index >= 0 && index < GetChildCount() ? m_children[size_t(index)] : nullptr;
}

void *KMTMenuModel::GetChildItem(int index) const
{
    return index >= 0 && index < GetChildCount() ? m_childItems[size_t(index)] : nullptr;
}

void KMTMenuModel::SetChildItem(int index, void *item)
{
    if (index >= 0 && index < GetChildCount())
        m_childItems[size_t(index)] = item;
}

QString KMTMenuModel::GetLabel()
{
    if (m_labelHasMacros) {
        m_label = m_writtenLabel;
        KMTSession *session = GetSession();
        Kdbmgr::expandLabelMacros(session ? &session->getSystemTbl() : nullptr, m_label);
    }
    return m_label;
}

KMTRootModel::KMTRootModel(const QString &title, KMTSession *session)
    : KMTMenuModel(title, QStringLiteral("true"), session, QString())
{}

KMTRootModel::~KMTRootModel()
{
    // Cleared before the call, so a grid that asks this root for its grid meanwhile gets none.
    if (KMTValueGrid *grid = m_valueGrid) {
        m_valueGrid = nullptr;
        grid->ForgetRoot(this);
    }
}
