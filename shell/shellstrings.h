// Texts of the program that have no number of their own in older versions
// of it: the export messages, why IVS Settings has no picture, the search's
// recorders that did not answer, and every text of the Settings dialog and
// the About box. They take the ids 4701-4799, which no other table of the program
// uses (the numbered texts of the program lie in 4480-4687, the toolkit's own
// in 4801-4899, the selection dialogs' own from 4901, the selection and
// search messages added later 4690-4699).
//
// A text comes from the program's language table when it holds the id, else
// from the built-in English table (strings/scanvel.strings), so a language
// file that leaves some of them out still shows every control with a text.
#pragma once

#include "platform/ui/uitypes.h"

#include <string>

enum : UINT {
    // The export (Convert).
    IDS_EXPORT_WRITE_FAILED_FILE = 4701, // "%s": the file being written
    IDS_EXPORT_FILE_EXISTS = 4702,       // "%s": the file chosen
    IDS_EXPORT_CANNOT_CREATE = 4703,     // "%s": the file chosen
    IDS_EXPORT_WRITE_FAILED = 4704,
    // IVS Settings: why no picture of the file came ("%s": the file's name).
    IDS_IVS_PREVIEW_NO_ANSWER = 4740,
    IDS_IVS_PREVIEW_LOGIN_REFUSED = 4741,
    IDS_IVS_PREVIEW_MISSING = 4742,
    IDS_IVS_PREVIEW_CANNOT_READ = 4743,
    IDS_IVS_PREVIEW_NOT_A_RECORDING = 4744,
    IDS_IVS_PREVIEW_DAMAGED = 4745,
    IDS_IVS_PREVIEW_TIMED_OUT = 4746,
    IDS_IVS_PREVIEW_UNKNOWN_VIDEO = 4747,
    // Play by time: the recorders that did not answer ("%s": their names).
    IDS_SEARCH_NO_ANSWER = 4750,
    IDS_SEARCH_NO_ANSWER_SEVERAL = 4751,
    // The Settings dialog.
    IDS_SETTINGS_CAPTION = 4710,
    IDS_SETTINGS_PLAYING_MODE = 4711,
    IDS_SETTINGS_PLAY_ALL = 4712,
    IDS_SETTINGS_SMOOTH = 4713,
    IDS_SETTINGS_REALTIME = 4714,
    IDS_SETTINGS_SNAPSHOT = 4715,
    IDS_SETTINGS_SNAPSHOT_FOLDER = 4716,
    IDS_SETTINGS_BROWSE = 4717,
    IDS_SETTINGS_TIMESTAMP = 4718,
    IDS_SETTINGS_WATERMARK = 4719,
    IDS_SETTINGS_SNAPSHOT_WATERMARK = 4720,
    IDS_SETTINGS_EXPORT_WATERMARK = 4721,
    IDS_SETTINGS_OK = 4722,
    IDS_SETTINGS_CANCEL = 4723,
    // The About box.
    IDS_ABOUT_CAPTION = 4730,
    IDS_ABOUT_OK = 4731,
};

// The text of an id: the language table's, else the built-in one's; empty
// when neither has it.
std::string ShellLoadString(UINT nID);
// The same with its "%s" replaced by arg (put in as it stands, never used as
// a format).
std::string ShellLoadString(UINT nID, const std::string& arg);
