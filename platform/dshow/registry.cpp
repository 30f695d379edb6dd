/*
 * Writes each factory template's filter description into the user settings store under one key per
 * CLSID, removes those keys again, and reads them back to find filters by media type. Each
 * registration runs inside one settings transaction: the old key is deleted, then the filter
 * values and one "Pins\NN" subkey per pin are written, and the transaction is committed only after
 * all of these succeed. ListRegisteredFilters parses whatever keys it finds into RegisteredFilter
 * values. MatchRegisteredFilters filters that list by input pin and ranks it.
 */
#include "platform/dshow/registry.h"

#include "platform/settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

std::string FilterKey(const CLSID& clsid)
{
    return std::string(kFilterRegistryKey) + "\\" + GuidToString(clsid);
}

HRESULT WriteOne(const CFactoryTemplate& t, const std::string& path)
{
    const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
    // Templates without a CLSID are already skipped by RegisterFilterTemplates; this also covers
    // direct calls.
    if (!setup || !t.m_ClsID)
        return S_OK;  // a class without filter data registers nothing here
    const std::string key = FilterKey(*t.m_ClsID);
    Settings::Transaction tx(HKEY_CURRENT_USER);
    if (tx.Result() != ERROR_SUCCESS)
        return E_FAIL;
    // Deleting first drops pins left from an earlier registration that had more pins; a missing
    // key is the normal first-time case.
    long r = Settings::DeleteTree(HKEY_CURRENT_USER, key);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
        return E_FAIL;
    bool ok = Settings::CreateKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS &&
              Settings::SetString(HKEY_CURRENT_USER, key, "Name", setup->strName ? setup->strName : "") ==
                  ERROR_SUCCESS &&
              Settings::SetString(HKEY_CURRENT_USER, key, "Path", path) == ERROR_SUCCESS &&
              Settings::SetString(HKEY_CURRENT_USER, key, "ThreadingModel", "Both") == ERROR_SUCCESS &&
              Settings::SetDword(HKEY_CURRENT_USER, key, "Merit", setup->dwMerit) == ERROR_SUCCESS;
    for (unsigned i = 0; ok && i < setup->nPins; ++i) {
        const REGFILTERPINS& pin = setup->lpPin[i];
        char sub[16];
        // Zero-padded to two digits, so the string sort in ListRegisteredFilters keeps index order
        // for pins 0 to 99.
        std::snprintf(sub, sizeof sub, "Pins\\%02u", i);
        const std::string pinKey = key + "\\" + sub;
        std::string types;
        // One "major minor" line per media type, for example two types give "{a} {b}\n{c} {d}\n".
        for (unsigned k = 0; k < pin.nMediaTypes; ++k)
            types += GuidToString(*pin.lpMediaType[k].clsMajorType) + " " +
                     GuidToString(*pin.lpMediaType[k].clsMinorType) + "\n";
        ok = Settings::CreateKey(HKEY_CURRENT_USER, pinKey) == ERROR_SUCCESS &&
             Settings::SetString(HKEY_CURRENT_USER, pinKey, "Name", pin.strName ? pin.strName : "") ==
                 ERROR_SUCCESS &&
             Settings::SetDword(HKEY_CURRENT_USER, pinKey, "Output", pin.bOutput ? 1 : 0) == ERROR_SUCCESS &&
             Settings::SetString(HKEY_CURRENT_USER, pinKey, "Types", types) == ERROR_SUCCESS;
    }
    // A failed write returns before Commit, so only a fully written record reaches Commit.
    if (!ok)
        return E_FAIL;
    return tx.Commit() == ERROR_SUCCESS ? S_OK : E_FAIL;
}

}  // namespace

// Stops at the first failing template; templates before it keep their committed records. For
// example, with three templates where the second fails, the first stays registered and the third
// is never tried.
HRESULT RegisterFilterTemplates(const CFactoryTemplate* templates, int count, const std::string& modulePath,
                                bool bRegister)
{
    if (!templates || count < 0)
        return E_POINTER;
    // Only registration needs the path; unregistering ignores it.
    if (bRegister && (modulePath.empty() || modulePath[0] != '/'))
        return E_INVALIDARG;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& t = templates[i];
        if (!t.m_ClsID)
            continue;
        if (bRegister) {
            if (FAILED(WriteOne(t, modulePath)))
                return E_FAIL;
        } else {
            long r = Settings::DeleteTree(HKEY_CURRENT_USER, FilterKey(*t.m_ClsID));
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return E_FAIL;
        }
    }
    return S_OK;
}

std::vector<RegisteredFilter> ListRegisteredFilters()
{
    std::vector<RegisteredFilter> out;
    std::vector<std::string> keys;
    if (Settings::EnumSubKeys(HKEY_CURRENT_USER, kFilterRegistryKey, keys) != ERROR_SUCCESS)
        return out;
    for (const std::string& k : keys) {
        RegisteredFilter f;
        // Subkeys whose names do not parse as a GUID are skipped.
        if (!GuidFromString(k, &f.clsid))
            continue;  // not ours: skip rather than guess
        const std::string key = std::string(kFilterRegistryKey) + "\\" + k;
        // Query results are not checked: a missing value leaves the field at its default (empty
        // string, merit 0).
        Settings::QueryString(HKEY_CURRENT_USER, key, "Name", f.name);
        Settings::QueryString(HKEY_CURRENT_USER, key, "Path", f.path);
        Settings::QueryDword(HKEY_CURRENT_USER, key, "Merit", f.merit);
        std::vector<std::string> pins;
        Settings::EnumSubKeys(HKEY_CURRENT_USER, key + "\\Pins", pins);
        std::sort(pins.begin(), pins.end());
        for (const std::string& p : pins) {
            const std::string pinKey = key + "\\Pins\\" + p;
            RegisteredPin pin;
            uint32_t output = 0;
            std::string types;
            Settings::QueryString(HKEY_CURRENT_USER, pinKey, "Name", pin.name);
            Settings::QueryDword(HKEY_CURRENT_USER, pinKey, "Output", output);
            Settings::QueryString(HKEY_CURRENT_USER, pinKey, "Types", types);
            pin.bOutput = output != 0;
            std::istringstream in(types);
            std::string a, b;
            // Tokens are read in pairs; a pair with an unparseable GUID is dropped, and an odd
            // trailing token is ignored.
            while (in >> a >> b) {
                GUID ga, gb;
                if (GuidFromString(a, &ga) && GuidFromString(b, &gb))
                    pin.types.emplace_back(ga, gb);
            }
            f.pins.push_back(std::move(pin));
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<RegisteredFilter> MatchRegisteredFilters(const GUID& major, const GUID& subtype)
{
    std::vector<RegisteredFilter> out;
    for (RegisteredFilter& f : ListRegisteredFilters()) {
        bool match = false;
        for (const RegisteredPin& p : f.pins)
            for (const auto& t : p.types)
                if (!p.bOutput && t.first == major && t.second == subtype)
                    match = true;
        if (match)
            out.push_back(std::move(f));
    }
    // Merit is ordered descending, then name ascending; the stable sort keeps listing order for
    // equal merit and name.
    std::stable_sort(out.begin(), out.end(), [](const RegisteredFilter& a, const RegisteredFilter& b) {
        return a.merit != b.merit ? a.merit > b.merit : a.name < b.name;
    });
    return out;
}
