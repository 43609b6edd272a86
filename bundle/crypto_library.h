// libgcrypt, set up once per process before its first use (thread-safe). A program that set it
// up itself is left as it is.
#pragma once

void InitCryptoLibrary();
