// Placeholder: the firmware files are being written.
#include "files/image_files.h"
CImageFiles::CImageFiles(CFileChooser* chooser) : Chooser(chooser) {}
CImageFiles::~CImageFiles() = default;
bool CImageFiles::LoadHexFile(std::int32_t&) { return false; }
bool CImageFiles::LoadHexFile_vme(std::int32_t&, char) { return false; }
