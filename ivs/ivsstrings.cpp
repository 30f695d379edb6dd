#include "ivs/ivsstrings.h"

#include "uikit/skinutil.h"

#include "platform/ui/dialog.h"

#include <QFile>

const CStringTable& IVSStringTable()
{
    static const CStringTable table = [] {
        CStringTable t;
        QFile f(QStringLiteral(":/ivs/ivs.strings"));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            t.LoadText(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
        return t;
    }();
    return table;
}

std::string IVSLoadString(UINT nID)
{
    std::string s = LoadString(nID);
    if (s.empty())
        IVSStringTable().Lookup(nID, s);
    return s;
}

namespace {

std::string CaptionOf(CDialog* pOwner)
{
    return pOwner ? pOwner->windowTitle().toStdString() : std::string();
}

} // namespace

int IVSMessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg)
{
    const std::string caption = CaptionOf(pOwner);
    if (pArg) {
        // The argument is put in as it stands; it is never a format.
        std::string text = IVSLoadString(nTextId);
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, *pArg);
        return MessageBoxFromIds(pOwner, 0, text.c_str(), 0, caption.c_str(), nType);
    }
    std::string fallback;
    IVSStringTable().Lookup(nTextId, fallback);
    return MessageBoxFromIds(pOwner, nTextId, fallback.c_str(), 0, caption.c_str(), nType);
}
