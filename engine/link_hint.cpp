/*
 * Maps each hint kind to a static string.
 */
#include "engine/link_hint.h"

const char* LinkHintName(ELinkHint kind) {
    switch (kind) {
        case ELinkHint::AdapterTimer:
            return "adapter-timer";
        case ELinkHint::SlowAnswers:
            // Out-of-range values also reach the final return.
            break;
    }
    return "slow-answers";
}
