// varnel-bundle: see bundle_tool.h.
#include "base/log.h"
#include "bundle/tool/bundle_tool.h"

int main(int argc, char** argv) {
    // The file loaders write a diagnostic trace; this tool prints its own report instead.
    CNullTraceSink quiet;
    SetTraceSink(&quiet);
    const int code = RunBundleTool(argc, argv, stdout, stderr);
    SetTraceSink(nullptr);
    return code;
}
