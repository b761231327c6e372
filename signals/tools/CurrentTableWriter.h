// The project's current-table writer: turns a short description of a table
// file into the masked bytes the store reads, for every version of both
// formats, and makes the synthetic tables the installation is tested with.
//
// A description gives every field the file has, in file units (i16 values,
// weights and row weights as stored, before any scaling); fields a version
// or option does not have are simply not written. Counts default to what the
// description holds but can be set apart from it, so that damaged files can
// be described as well.
//
// Text form (one directive per line; '#' starts a comment):
//   token Table.O          header token (default "Table")
//   kind 0 | version 3 | options 1
//   skipped 0 | step 0.5 | offset -10
//   columns 32             column count (i32 in "Table", i16 in "Table.O")
//   rows 3                 declared row count (default: the rows given)
//   row 10 -20 30 ...      "Table": one row's values
//   row kind=1 index=0 count=2 weight=250 : 0=100/20 5=-40/10
//                          "Table.O": options before ':', then entries
//                          column=value or column=value/weight
// Options of a "Table.O" row: kind (default 0), index (default: its place),
// count (default: the entries given), weight (the row weight field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QbIoKyr::TableWriter {

struct TableEntry {
  int16_t column = 0;
  int16_t value = 0;
  int16_t weight = 0;  // written in rows of kind 1
};

struct TableORow {
  std::optional<int16_t> index;       // default: the row's place
  std::optional<int16_t> entryCount;  // default: the entries given
  int16_t kind = 0;                   // 1: weighted; written from version 3
  std::vector<TableEntry> entries;
  int16_t rowWeight = 0;              // written with options 1 from version 4
};

struct TableDescription {
  std::string token = "Table";
  int32_t kind = 0;
  int32_t version = 2;
  int32_t options = 0;  // written from version 3
  double skipped = 0.0;  // written with options 1 from version 5
  double step = 1.0;
  double offset = 0.0;
  int32_t columns = 0;             // "Table.O" writes it from version 3 only
  std::optional<int32_t> rowCount;  // default: the rows given
  std::vector<std::vector<int16_t>> denseRows;  // "Table"
  std::vector<TableORow> sparseRows;            // "Table.O"

  // The body follows the "Table.O" layout for that token, else "Table".
  bool HasTableOBody() const { return token == "Table.O"; }
};

struct EncodedTable {
  std::vector<uint8_t> bytes;      // unmasked
  std::vector<size_t> fieldEnds;   // the offset behind every field, in order
};

// The bytes of the file before masking, with its field boundaries.
EncodedTable Encode(const TableDescription& description);
// Every byte combined with the key by exclusive or (the key of the store's
// table files unless given).
std::vector<uint8_t> Mask(std::vector<uint8_t> bytes, uint8_t key);
std::vector<uint8_t> Mask(std::vector<uint8_t> bytes);
// Encode and Mask with the store's key: the content of a table file.
std::vector<uint8_t> TableFileBytes(const TableDescription& description);

// The text form above; false with a message naming the line on an error.
bool ParseDescription(const std::string& text, TableDescription* description, std::string* error);

// --- synthetic tables --------------------------------------------------------------------
//
// One per file name of the store: smooth per-channel profiles over the
// module, so that a mover at a known position gives a known peak. Channel i
// of n peaks at its centre c_i = (i + 0.5) x length / n with
//   value_i(p) = amplitude x exp(-(p - c_i)^2 / (2 sigma^2)),
// and row r holds the profiles at p = offset + r x step. Every row holds
// every channel, also in "Table.O" files (a sparse row compares only the
// channels it holds), with weight 1.0 and row weight 1.0 where the format
// has them. Values are stored rounded in file units, so a loaded value lies
// within half a file unit (x scale) of the profile.
struct SyntheticLayout {
  const char* fileName;
  uint32_t moduleType;  // the first type of the preload that maps to the file
  bool tableO;
  int32_t version;
  int32_t options;
  bool weighted;  // "Table.O": rows of kind 1
  int32_t columns;
  double length;  // mm
  double step;    // mm
  double offset;  // mm, the position of row 0
  double amplitude;
  double sigma;   // mm
  int32_t rows;
};

// The layouts of all file names, in the order the preload first names them.
std::vector<SyntheticLayout> SyntheticLayouts();
// The layout of one file name; empty when the store has no such file.
std::optional<SyntheticLayout> SyntheticLayoutOf(const std::string& fileName);
// The profile value of a channel at a position (before rounding).
double SyntheticValue(const SyntheticLayout& layout, int32_t channel, double position);
// The scale the format applies to stored values (0.04 or 1.0).
double SyntheticScale(const SyntheticLayout& layout);
TableDescription SyntheticTable(const SyntheticLayout& layout);

// Writes bytes to a host file; false when it cannot be written.
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes every synthetic table as folder/<name>.bootdata; false on the first
// failure, with the path in error.
bool WriteSyntheticTables(const std::string& folder, std::string* error);

}  // namespace QbIoKyr::TableWriter
