// Render filters see every decoded picture of a render before it is shown.
// Filter classes register a class record in one list at start-up; a render
// adds a filter by the record's short name.
//
// Registration: each concrete filter class puts DECLARE_RENDER_FILTER(Class)
// in its declaration and IMPLEMENT_RENDER_FILTER(Class, "Short") in its
// source, which defines the record class<Class> and the registration object
// _init_<Class>. Filters that live in a static library must also be linked
// in by an explicit call of RegisterRenderFilterClass (or sit in an OBJECT
// library), so the linker cannot drop their registration objects.
#pragma once

#include <cstdint>

class CKDRenderFilter;

struct CKDRenderFilterClass {
    const char* className;
    const char* shortName;
    CKDRenderFilterClass* pNextClass;
    CKDRenderFilter* (*pfnCreateObject)();

    // A new filter of this class; nullptr for a class without creator.
    CKDRenderFilter* CreateObject() const;

    // Head of the list of registered classes (nullptr while empty).
    static CKDRenderFilterClass* pFirstClass;
    // First registered record whose short name equals shortName (exact,
    // case-sensitive); nullptr when none.
    static CKDRenderFilterClass* FindByShortName(const char* shortName);
};

// Links a record at the head of the list; a record already linked is left
// where it is (so an explicit call beside the static object does no harm).
void RegisterRenderFilterClass(CKDRenderFilterClass* pNewClass);

struct RF_CLASSINIT {
    explicit RF_CLASSINIT(CKDRenderFilterClass* pNewClass) { RegisterRenderFilterClass(pNewClass); }
};

class CKDRenderFilter {
public:
    CKDRenderFilter() = default;
    CKDRenderFilter(const CKDRenderFilter&) = delete;
    CKDRenderFilter& operator=(const CKDRenderFilter&) = delete;
    virtual ~CKDRenderFilter() = default;

    virtual CKDRenderFilterClass* GetRenderFilterClass() const { return &classCKDRenderFilter; }
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    // picture: the decoded picture in the output format, rows pictureSize /
    // height bytes apart (the output's stride, which pads RGB24 rows to 4
    // bytes, so it can exceed width x 3); 0 when no picture is passed. The
    // filter may change it. compressed: the frame's
    // media data as it came from the file.
    virtual int Process(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture,
                        uint32_t compressedSize, const uint8_t* compressed) = 0;

    // The base's record; never linked into the list.
    static CKDRenderFilterClass classCKDRenderFilter;
};

#define DECLARE_RENDER_FILTER(class_name)                                          \
public:                                                                            \
    static CKDRenderFilterClass class##class_name;                                 \
    static CKDRenderFilter* CreateObject();                                        \
    CKDRenderFilterClass* GetRenderFilterClass() const override { return &class##class_name; }

#define IMPLEMENT_RENDER_FILTER(class_name, short_name)                            \
    CKDRenderFilter* class_name::CreateObject() { return new class_name; }         \
    CKDRenderFilterClass class_name::class##class_name = {                         \
        #class_name, short_name, nullptr, &class_name::CreateObject};              \
    RF_CLASSINIT _init_##class_name(&class_name::class##class_name);
