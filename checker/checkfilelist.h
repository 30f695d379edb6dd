// The checker's list of files: one record per row of the dialog's list, in
// the same order.
#pragma once

#include <memory>
#include <string>
#include <vector>

// What kind of file a row holds, from its extension.
enum class CheckFileKind { Other, Avi, Jpeg };

class CCheckFileItem {
public:
    explicit CCheckFileItem(std::string path);

    int m_nChecked = 0;
    int m_nResult = 0;          // nonzero: passed
    std::string m_strPath;      // kept byte for byte as given
    std::string m_strName;      // after the last '/' (or the whole path)
    std::string m_strExt;       // after the last '.' of the name, lower case
    std::string m_strReason;    // why the file failed ("" when it passed)

    CheckFileKind GetKind() const;
};

class CCheckFileList {
public:
    // Index of the new record, or -1 when the path is empty.
    int Add(const std::string& path);
    bool Contains(const std::string& path) const;
    int IsChecked(const std::string& path) const;
    CCheckFileItem* GetAt(int i) const;
    void RemoveAt(int i);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // The first record with that path gets checked = 1 and the result; its
    // index, or -1 when none has that path.
    int MarkChecked(const std::string& path, int result, const std::string& reason = {});
    void RemoveAll() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<CCheckFileItem>> m_items;
};
