/*
 * Looks up a library's dialog texts in two places. LoadString is tried first, then a CStringTable
 * that is read once from a Qt resource file and cached for the whole process under one mutex.
 * MessageBox uses the same two sources, either through a finished text or through the id with the
 * library text as fallback.
 */
#include "uikit/modulestrings.h"

#include "uikit/skinutil.h"

#include "platform/ui/dialog.h"

#include <QFile>

#include <map>
#include <mutex>

CModuleStrings::CModuleStrings(const char* pszResource) : m_pszResource(pszResource) {}

const CStringTable& CModuleStrings::Table() const
{
    // One table per resource for the process; the objects themselves are
    // plain constants.
    static std::mutex lock;
    static std::map<std::string, CStringTable> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto it = tables.find(m_pszResource);
    // A resource that is missing or cannot be read still caches an empty table, so the file is
    // tried only once.
    if (it == tables.end()) {
        CStringTable t;
        QFile f(QString::fromUtf8(m_pszResource));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            t.LoadText(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
        it = tables.emplace(m_pszResource, std::move(t)).first;
    }
    return it->second;
}

std::string CModuleStrings::Load(UINT nID) const
{
    std::string s = LoadString(nID);
    if (s.empty())
        Table().Lookup(nID, s);
    return s;
}

int CModuleStrings::MessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg) const
{
    const std::string caption = pOwner ? pOwner->windowTitle().toStdString() : std::string();
    if (pArg) {
        std::string text = Load(nTextId);
        const size_t at = text.find("%s");
        // Only the first "%s" is replaced, and the argument goes in literally. The id is then
        // passed as 0, so the finished text is what is shown.
        if (at != std::string::npos)
            text.replace(at, 2, *pArg);
        return MessageBoxFromIds(pOwner, 0, text.c_str(), 0, caption.c_str(), nType);
    }
    std::string fallback;
    Table().Lookup(nTextId, fallback);
    // Without an argument, the id itself is passed on, with the library's own text as fallback.
    return MessageBoxFromIds(pOwner, nTextId, fallback.c_str(), 0, caption.c_str(), nType);
}
