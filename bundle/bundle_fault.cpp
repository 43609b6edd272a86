/*
 * Maps each bundle fault to a fixed lower-case word through one switch, with a fallback word for
 * values outside the enum.
 */
#include "bundle/bundle_fault.h"

const char* BundleFaultName(EBundleFault fault) {
    // No default label here: a compiler that checks switches over enums can then point out an
    // enumerator added without a word. The returned pointers are string literals, so callers may
    // keep them and must not free them.
    switch (fault) {
        case EBundleFault::None:
            return "none";
        case EBundleFault::CannotRead:
            return "cannot-read";
        case EBundleFault::NotABundle:
            return "not-a-bundle";
        case EBundleFault::BadManifest:
            return "bad-manifest";
        case EBundleFault::UnknownFormat:
            return "unknown-format";
        case EBundleFault::UnsafeMemberName:
            return "unsafe-member-name";
        case EBundleFault::DuplicateMember:
            return "duplicate-member";
        case EBundleFault::UnexpectedMember:
            return "unexpected-member";
        case EBundleFault::MissingMember:
            return "missing-member";
        case EBundleFault::MemberTooLarge:
            return "member-too-large";
        case EBundleFault::MemberChanged:
            return "member-changed";
        case EBundleFault::HexRefused:
            return "hex-refused";
        case EBundleFault::ImageMismatch:
            return "image-mismatch";
        case EBundleFault::Unsigned:
            return "unsigned";
        case EBundleFault::BadSignature:
            return "bad-signature";
        case EBundleFault::UnknownSigner:
            return "unknown-signer";
        case EBundleFault::TrustKeyUnreadable:
            return "trust-key-unreadable";
        case EBundleFault::CannotExtract:
            return "cannot-extract";
    }
    // Reached only when fault holds no listed enumerator, for instance after a cast from an
    // integer.
    return "unknown";
}
