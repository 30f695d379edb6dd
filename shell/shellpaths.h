// Where the program finds its data and keeps its state.
//
// Data (help guide, language files, the discovery plug-in folder, an optional
// KDPlayer.ini): the build tree's share/scanvel beside the executable when
// the program runs from the build tree, else the first scanvel folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share), else
// <executable>/../share/scanvel (an install into a prefix that is not on
// $XDG_DATA_DIRS). The returned folder ends with '/'.
//
// State (files the program writes for itself): $XDG_STATE_HOME/scanvel,
// default ~/.local/state/scanvel, made with mode 0700 when missing.
#pragma once

#include <string>

std::string ScanvelDataFolder();
std::string ScanvelStateFolder();
// Where the discovery plug-ins are loaded from (absolute, ends with '/').
std::string ScanvelPluginFolder();
// Forgets the cached folders (tests change the environment).
void ResetScanvelFolders();
