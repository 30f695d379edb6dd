#include "recording/kdfilelist.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

int GetRecordingFileType(const char* pszPath)
{
    const char* ext = GetFileExtension(pszPath);
    if (strcasecmp(ext, "ikd") == 0)
        return RECORDING_FILE_IKD;
    if (strcasecmp(ext, "kd3") == 0)
        return RECORDING_FILE_KD3;
    if (strcasecmp(ext, "avi") == 0)
        return RECORDING_FILE_AVI;
    return RECORDING_FILE_NONE;
}

namespace {
// Play order: start, then end-or-start, then name (byte-wise). True when a
// file with range r and name goes before f.
bool GoesBefore(const CKDTimeRange& r, const char* name, CKDFile& f)
{
    const CKDTimeRange& fr = f.m_timeRange;
    if (r.m_llStart != fr.m_llStart)
        return r.m_llStart < fr.m_llStart;
    const KDTime a = r.GetEndOrStart();
    const KDTime b = fr.GetEndOrStart();
    if (a != b)
        return a < b;
    return strcmp(name, f.GetName()) < 0;
}

bool AddLocalRecordingFile(const char* pszPath, void* pUser, intptr_t nUser)
{
    if (GetRecordingFileType(pszPath) == RECORDING_FILE_NONE)
        return false;
    auto* pList = static_cast<CKDFileList*>(pUser);
    pList->AddFile(new CKDLocalFile(pszPath), nUser != 0);
    return true;
}
}  // namespace

CKDFileList::~CKDFileList()
{
    // Not virtual dispatch from a destructor: the base's own clean-up.
    CKDFileList::RemoveAll();
}

void CKDFileList::RemoveAll()
{
    m_files.clear();
    m_range.Set(0, 0);
    m_bSorted = true;
}

CKDFile* CKDFileList::GetFile(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetCount())
        return nullptr;
    return m_files[static_cast<size_t>(nIndex)].get();
}

const char* CKDFileList::GetFileName(int nIndex) const
{
    CKDFile* f = GetFile(nIndex);
    return f ? f->GetName() : nullptr;
}

bool CKDFileList::RemoveFile(int nIndex)
{
    if (nIndex < 0 || nIndex >= GetCount())
        return false;
    m_files.erase(m_files.begin() + nIndex);
    if (m_files.empty())
        m_bSorted = true;
    return true;
}

int CKDFileList::FindFile(const char* pszName) const
{
    if (pszName == nullptr)
        return -1;
    for (size_t i = 0; i < m_files.size(); ++i)
        if (strcmp(m_files[i]->GetName(), pszName) == 0)
            return static_cast<int>(i);
    return -1;
}

int CKDFileList::AddFile(CKDFile* pFile, bool bEndFromName)
{
    if (pFile == nullptr)
        return -1;
    std::unique_ptr<CKDFile> owned(pFile);
    const CKDTimeRange r = *pFile->GetTimeRange(bEndFromName);
    const char* name = pFile->GetName();
    // The first file the new one goes before; files equal in every key stay
    // ahead of it. On a sorted list that is the upper bound; after an
    // unsorted append the first such file in list order.
    std::vector<std::unique_ptr<CKDFile>>::iterator pos;
    if (m_bSorted) {
        pos = std::upper_bound(m_files.begin(), m_files.end(), 0,
                               [&](int, const std::unique_ptr<CKDFile>& f) { return GoesBefore(r, name, *f); });
    } else {
        pos = std::find_if(m_files.begin(), m_files.end(),
                           [&](const std::unique_ptr<CKDFile>& f) { return GoesBefore(r, name, *f); });
    }
    const int index = static_cast<int>(pos - m_files.begin());
    m_files.insert(pos, std::move(owned));
    m_range.Union(r);
    return index;
}

bool CKDFileList::AddNonFilePath(const char* pszPath, int* pnAdded)
{
    *pnAdded = 0;
    struct stat st {};
    if (pszPath == nullptr || pszPath[0] == '\0' || stat(pszPath, &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    *pnAdded = EnumFolder(pszPath, nullptr, AddLocalRecordingFile, this, 1, nullptr);
    return true;
}

int CKDFileList::AddPath(const char* pszPath)
{
    int added = 0;
    if (AddNonFilePath(pszPath, &added)) return added;
    AddFile(new CKDLocalFile(pszPath), true);
    return 1;
}

int CKDFileList::AppendPath(const char* pszPath)
{
    int added = 0;
    if (AddNonFilePath(pszPath, &added)) return added;
    auto file = std::make_unique<CKDLocalFile>(pszPath);
    // Its range is read so that later insertions compare with it, but the
    // overall range does not grow.
    file->GetTimeRange(true);
    if (!m_files.empty() && GoesBefore(file->m_timeRange, file->GetName(), *m_files.back()))
        m_bSorted = false;
    m_files.push_back(std::move(file));
    return 1;
}
