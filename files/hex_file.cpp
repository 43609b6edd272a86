#include "files/image_files.h"
