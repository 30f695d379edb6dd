/*
 * Derives each record's name and lower-case extension from its path once, when the record is
 * built. The records are kept as owned pointers in a vector whose indices match the dialog's rows.
 * Lookups by path compare bytes exactly and stop at the first match. Index access is
 * bounds-checked: out of range it yields null or does nothing.
 */
#include "checker/checkfilelist.h"

CCheckFileItem::CCheckFileItem(std::string path) : m_strPath(std::move(path))
{
    // Only '/' separates folders: for "/data/Clip.AVI" the name is "Clip.AVI", and a path without
    // a slash is its own name.
    const size_t slash = m_strPath.find_last_of('/');
    m_strName = slash == std::string::npos ? m_strPath : m_strPath.substr(slash + 1);
    // The last dot wins, so "a.b.JPG" gives "JPG" before lowering; a name without a dot leaves the
    // extension empty, which GetKind reads as Other.
    const size_t dot = m_strName.find_last_of('.');
    if (dot != std::string::npos) {
        m_strExt = m_strName.substr(dot + 1);
        // ASCII-only lowering turns "JPEG" into "jpeg" and leaves every other byte as it is.
        for (char& c : m_strExt)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    }
}

CheckFileKind CCheckFileItem::GetKind() const
{
    if (m_strExt == "avi")
        return CheckFileKind::Avi;
    if (m_strExt == "jpg" || m_strExt == "jpeg")
        return CheckFileKind::Jpeg;
    return CheckFileKind::Other;
}

int CCheckFileList::Add(const std::string& path)
{
    if (path.empty())
        return -1;
    // Add does not look for duplicates; a caller that needs unique paths tests Contains first.
    m_items.push_back(std::make_unique<CCheckFileItem>(path));
    return GetCount() - 1;
}

bool CCheckFileList::Contains(const std::string& path) const
{
    for (const auto& item : m_items)
        if (item->m_strPath == path)
            return true;
    return false;
}

int CCheckFileList::IsChecked(const std::string& path) const
{
    for (const auto& item : m_items)
        if (item->m_strPath == path)
            return item->m_nChecked;
    // A path not on the list reads as unchecked.
    return 0;
}

CCheckFileItem* CCheckFileList::GetAt(int i) const
{
    return i >= 0 && i < GetCount() ? m_items[static_cast<size_t>(i)].get() : nullptr;
}

void CCheckFileList::RemoveAt(int i)
{
    if (i >= 0 && i < GetCount())
        m_items.erase(m_items.begin() + i);
}

int CCheckFileList::MarkChecked(const std::string& path, int result, const std::string& reason)
{
    for (int i = 0; i < GetCount(); ++i) {
        CCheckFileItem* item = m_items[static_cast<size_t>(i)].get();
        if (item->m_strPath == path) {
            item->m_nChecked = 1;
            item->m_nResult = result;
            // A passing result clears any reason left from an earlier failure.
            item->m_strReason = result ? std::string() : reason;
            return i;
        }
    }
    return -1;
}
