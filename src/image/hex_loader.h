// Intel HEX loading into the firmware image, without any window: the window's
// ReadHexFile and the command line share it. Nothing here shows a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"

enum class HexStatus {
  Ok,            // read to the end record or the end of the file
  OpenFailed,    // the file could not be opened
  FormatError,   // a line is not a record this reader can take, or its checksum is wrong
  AddressError,  // a data byte would fall outside the image (addresses do not wrap)
};

struct HexLoadResult {
  HexStatus status = HexStatus::Ok;
  // The offset just past the last byte stored, in file order; 0 unless Ok.
  uint32_t endOffset = 0;
  // The line of a refused record, counting every line from 1; 0 otherwise.
  uint32_t line = 0;
  // The End Of File record was read: without it the file may have been cut short.
  bool endRecord = false;
};

// Reads Intel HEX text in pieces of any size, one line at a time, into an
// image of IMAGE_BUFFER_SIZE bytes that the caller has filled with 0xFF.
// loadBase is read for every record, and a start linear address record
// replaces it. A refused file leaves the bytes of the records before the bad
// line in the image. Memory use is bounded whatever the input: a line is kept
// only up to HEX_LINE_MAX characters after its leading white space.
class HexReader {
 public:
  HexReader(uint8_t* image, uint32_t& loadBase) : m_image(image), m_loadBase(loadBase) {}

  // Takes the next bytes of the text; false once no more are wanted (the end
  // record was read, or the file is refused).
  bool Feed(const char* data, size_t size);
  // The end of the text: the last line may lack its line feed.
  HexLoadResult Finish();

 private:
  void EndLine();
  void TakeRecord(const char* s, size_t len);
  void Store(int64_t offset, const uint8_t* bytes, uint32_t count);
  void Refuse(HexStatus status);

  enum class Phase { Leading, Content, Done };
  uint8_t* m_image;
  uint32_t& m_loadBase;
  Phase m_phase = Phase::Leading;
  bool m_inLine = false;    // some character of the current line has been taken
  bool m_overlong = false;  // the current line passed the buffer
  size_t m_len = 0;
  // One more than the limit: a carriage return before the line feed is not
  // part of the line.
  char m_line[HEX_LINE_MAX + 1];
  uint32_t m_lineNumber = 0;
  uint32_t m_segmentBase = 0;
  uint32_t m_linearBase = 0;
  uint32_t m_end = 0;  // just past the last byte stored
  HexLoadResult m_result;
};

// Loads the Intel HEX file at path. It cannot be opened: OpenFailed. A read
// error after the open is the framework's: CFileException propagates.
HexLoadResult LoadHexFile(uint8_t* image, const std::string& path, uint32_t& loadBase);
// The same over text already in memory.
HexLoadResult LoadHexText(uint8_t* image, const char* text, size_t size, uint32_t& loadBase);

// The text that tells the user why the file at path was refused; empty when
// there is nothing to tell (Ok, OpenFailed).
std::string HexErrorText(const HexLoadResult& result, const std::string& path);

// Whether a file is read as Intel HEX, by its own name (a folder in front is
// ignored): the text after the last "." or, without one, the whole name is
// "hex" in any case.
bool IsHexFileName(const std::string& name);
