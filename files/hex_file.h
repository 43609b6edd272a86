// Text helpers of the HEX reader: a block-buffered line reader with its own line-end handling and
// the conversion of a record line's hexadecimal pairs. Shared by the programming reader, the image
// walk and the load check, so all three see the same lines and the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Reads "pieces" of a text file: the characters up to and including the next line feed, but at
// most a given number of them. A carriage return just before a line feed is dropped, so a CR LF
// file reads exactly like its LF twin on every platform (the file is opened in binary mode). A CR
// LF pair is never split between two pieces: a piece that reaches its limit on the CR ends with
// the line feed instead.
//
// The reader buffers blocks of the stream, so every use of the stream must go through it (or call
// Rewind after using the stream directly). It does not own the stream.
class CHexLineReader {
  public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    CHexLineReader();
    explicit CHexLineReader(std::FILE* stream);

    // Starts reading from the stream's current position; nullptr detaches.
    void Attach(std::FILE* stream);
    // Back to the start of the stream; clears its end-of-file and error state. False if no stream.
    bool Rewind();

    // Reads one piece of at most maxChars characters into destination, which must have room for
    // maxChars + 1 (a NUL is written after the piece). Returns the piece's length; 0 at the end of
    // the file, after a read error, or when no stream is attached or maxChars is below 1.
    std::size_t ReadPiece(char* destination, std::size_t maxChars);

    // True when no character is left (or no stream is attached, or a read failed).
    bool AtEnd();
    bool HadReadError() const { return ReadError; }

  private:
    bool Refill();

    std::FILE* Stream = nullptr;
    std::unique_ptr<char[]> Block;
    std::size_t Position = 0;
    std::size_t Filled = 0;
    bool ReadError = false;
};

// Converts the hexadecimal pairs of a record line into bytes, as the C library's "%hhx" converts
// "0x" followed by the pair:
// - two hexadecimal digits (either case) give their byte, "AB" -> 0xAB;
// - a digit followed by anything else (the line feed of an odd-length record, a space, 'G')
//   gives that digit's value alone, "C\n" -> 0x0C, "1G" -> 0x01;
// - a pair whose first character is not a hexadecimal digit gives 0, "G1" -> 0x00.
// The pairs start at the character after the ':' (index 1). Conversion stops at the first pair
// that would reach the end of the text, which is the end of the piece or a NUL character,
// whichever comes first (the text is a C string to the rest of the system). At most maxBytes bytes
// are stored. Returns the number of bytes stored.
std::size_t ConvertHexRecord(const char* text, std::size_t length, std::uint8_t* destination,
                             std::size_t maxBytes);

// True for a piece that holds nothing but white space (an empty line, spaces, tabs, a lone CR).
bool IsBlankText(const char* text, std::size_t length);

// The Intel HEX record types. A converted record is laid out as the line: byte count, address
// (high byte first), type, data, checksum.
enum EHexRecordType : std::uint8_t {
    kHexDataRecord = 0,
    kHexEndOfFileRecord = 1,
    kHexExtendedSegmentAddressRecord = 2,
    kHexStartSegmentAddressRecord = 3,
    kHexExtendedLinearAddressRecord = 4,
    kHexStartLinearAddressRecord = 5,
};
constexpr std::size_t kHexRecordTypeIndex = 3;

// True for the converted bytes of an end-of-file record: the last record any reader takes.
bool IsEndOfFileRecord(const std::uint8_t* record, std::size_t length);
