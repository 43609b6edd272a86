// What is wrong with a bundle that is refused.
#pragma once

enum class EBundleFault {
    None,
    CannotRead,          // the file is missing, unreadable, or no zip archive
    NotABundle,          // a zip archive without a manifest
    BadManifest,         // the manifest does not parse, lacks a field or holds a wrong value
    UnknownFormat,       // a manifest of a format this program does not read
    UnsafeMemberName,    // a name that leaves the bundle or cannot be a file everywhere
    DuplicateMember,     // two members of one name (ignoring case, as Windows does)
    UnexpectedMember,    // a member the manifest does not name
    MissingMember,       // a member the manifest names that the bundle lacks
    MemberTooLarge,      // a member over the size its kind of file can have
    MemberChanged,       // a member whose size or SHA-256 differs from the manifest's
    HexRefused,          // the HEX file fails the checks any HEX file gets
    ImageMismatch,       // the HEX file's flash image span or CRC differs from the manifest's
    Unsigned,            // no signature where trusted keys are set
    BadSignature,        // a signature that does not verify, or is not of our form
    UnknownSigner,       // a good signature by a key that is not trusted
    TrustKeyUnreadable,  // a trusted key file that cannot be read
    CannotExtract,       // the private folder or a member's file cannot be written
};

// A stable word for machine-readable output: "member-changed", "bad-signature", ...
const char* BundleFaultName(EBundleFault fault);
