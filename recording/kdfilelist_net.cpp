// The file list's additions of files that lie on a recording location.
#include "recording/kdfilelist.h"
#include "recording/kdftpstream.h"
#include "recording/kdhttpstream.h"
#include "recording/kdsharestream.h"

namespace {

template <class File, class Stream>
CKDFile* AddOne(CKDFileList* list, Stream* stream, const char* name)
{
    if (stream == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    CKDFile* file;
    if constexpr (std::is_same_v<File, CKDShareFile>)
        file = new File(name, stream);
    else
        file = new File(stream, name);
    list->AddFile(file, true);
    return file;
}

struct FolderContext {
    CKDFileList* list;
    void* stream;
};

template <class File, class Stream>
bool AddFound(const char* path, void* user, intptr_t)
{
    if (GetRecordingFileType(path) == RECORDING_FILE_NONE)
        return false;
    auto* ctx = static_cast<FolderContext*>(user);
    return AddOne<File>(ctx->list, static_cast<Stream*>(ctx->stream), path) != nullptr;
}

}  // namespace

CKDFile* CKDFileList::AddShareFile(CKDShareStream* pStream, const char* pszName)
{
    return AddOne<CKDShareFile>(this, pStream, pszName);
}

CKDFile* CKDFileList::AddFtpFile(CKDFtpStream* pStream, const char* pszName)
{
    return AddOne<CKDFtpFile>(this, pStream, pszName);
}

CKDFile* CKDFileList::AddHttpFile(CKDTavrinHttpStream* pStream, const char* pszName)
{
    return AddOne<CKDTavrinHttpFile>(this, pStream, pszName);
}

int CKDFileList::AddShareFolder(CKDShareStream* pStream, const char* pszFolder, int* pStop)
{
    if (pStream == nullptr)
        return 0;
    FolderContext ctx{this, pStream};
    return pStream->Enumerate(pszFolder, nullptr, AddFound<CKDShareFile, CKDShareStream>, &ctx, 0, pStop);
}

int CKDFileList::AddFtpFolder(CKDFtpStream* pStream, const char* pszFolder, int* pStop)
{
    if (pStream == nullptr)
        return 0;
    FolderContext ctx{this, pStream};
    return pStream->Enumerate(pszFolder, nullptr, AddFound<CKDFtpFile, CKDFtpStream>, &ctx, 0, pStop);
}

int CKDFileList::AddHttpFolder(CKDTavrinHttpStream* pStream, const char* pszFolder, int* pStop)
{
    if (pStream == nullptr)
        return 0;
    FolderContext ctx{this, pStream};
    return pStream->Enumerate(pszFolder, nullptr, AddFound<CKDTavrinHttpFile, CKDTavrinHttpStream>, &ctx, 0, pStop);
}
