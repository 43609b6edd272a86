// varnel-bundle: makes, signs, checks and describes firmware bundles.
//   keygen OUT                        a signing key pair: OUT.key (secret, mode 0600) and OUT.pub
//   create --hex F [--algo F --data F] --version V [--product P] [--bootloader-min X.Y]
//          [--notes TEXT] -o BUNDLE   an unsigned bundle of checked files
//   sign --key K BUNDLE               signs its manifest
//   verify [--trust PUB...] BUNDLE    checks it as a flash would
//   show BUNDLE                       checks it and tells what it holds
// Exit statuses as varnel-flash's: 0 done, 2 refused (bad arguments, files or bundle).
#pragma once

#include <cstdio>

int RunBundleTool(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
