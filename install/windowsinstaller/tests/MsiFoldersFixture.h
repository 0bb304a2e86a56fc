// The folder forms of a setup started from C:\Setup (support folder "zov1", sources in
// "data"), as the command line and the property file name them.
#pragma once

#include "install/windowsinstaller/InstallerCommandLine.h"

namespace zov::testfixtures {

inline TMsiFolders SetupFolders(bool quoteMsi = false, bool quoteData = false) {
  TMsiFolders f;
  f.MsiFolder = L"C:\\Setup\\zov1\\";
  f.DataFolder = L"C:\\Setup\\data\\";
  f.PatchSourceFolder = L"C:\\Cache\\rev\\";
  f.MediaPackagePath = L"\\Setup\\";
  f.QuoteMsiFolder = quoteMsi;
  f.QuoteDataFolder = quoteData;
  return f;
}

}  // namespace zov::testfixtures
