/*
 * Turns a table description into file bytes in two passes: Encode lays the fields out one after
 * another and notes where each ends, then Mask combines every byte with a key. Descriptions come
 * either from ParseDescription, which reads the text form line by line, or from SyntheticTable,
 * which samples a Gaussian profile for each channel. Both meet in TableFileBytes, and
 * WriteSyntheticTables runs the second path for each distinct file name of the store's preload
 * list. The functions keep no state between calls, and counts are written as described, without
 * being checked against the rows.
 */
#include "signals/tools/CurrentTableWriter.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "signals/CurrentTableStore.h"

namespace QbIoKyr::TableWriter {

namespace {

// Collects bytes and field boundaries side by side; each public write adds exactly one boundary,
// so a boundary never falls inside a number.
class FieldWriter {
 public:
  void I16(int16_t v) { Put(uint16_t(v), 2); }
  void I32(int32_t v) { Put(uint32_t(v), 4); }
  void F64(double v) { Put(std::bit_cast<uint64_t>(v), 8); }
  // The length prefix is a single byte, so it can express at most 255 characters. Prefix and
  // characters count as one field: "Table" gives 6 bytes and one boundary.
  void String(const std::string& text) {
    out_.bytes.push_back(uint8_t(text.size()));
    for (char c : text) out_.bytes.push_back(uint8_t(c));
    out_.fieldEnds.push_back(out_.bytes.size());
  }
  // Moves the result out, so the writer is finished after this call.
  EncodedTable Take() { return std::move(out_); }

 private:
  // Writes the low byte first whatever the host's byte order. I16(-2) arrives as 0xFFFE and
  // becomes FE FF.
  void Put(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out_.bytes.push_back(uint8_t(value >> (8 * i)));
    out_.fieldEnds.push_back(out_.bytes.size());
  }
  EncodedTable out_;
};

void EncodeDenseBody(const TableDescription& d, FieldWriter& w) {
  // This field comes before the step, so its presence shifts everything behind it by 8 bytes.
  if (d.options == 1 && d.version >= 5) w.F64(d.skipped);
  w.F64(d.step);
  w.F64(d.offset);
  w.I32(d.columns);
  // Only the declared count changes when rowCount is set; the loop below still writes every row
  // given. With rowCount 5 and three rows, the file says 5 and holds 3.
  w.I32(d.rowCount.value_or(int32_t(d.denseRows.size())));
  for (const std::vector<int16_t>& row : d.denseRows)
    for (int16_t value : row) w.I16(value);
}

void EncodeTableOBody(const TableDescription& d, FieldWriter& w) {
  if (d.options == 1 && d.version >= 5) w.F64(d.skipped);
  w.F64(d.step);
  w.F64(d.offset);
  // Both counts are 16 bits wide in this layout, so a row count above 32767 does not fit.
  if (d.version >= 3) w.I16(int16_t(d.columns));
  w.I16(int16_t(d.rowCount.value_or(int32_t(d.sparseRows.size()))));
  for (size_t r = 0; r < d.sparseRows.size(); ++r) {
    const TableORow& row = d.sparseRows[r];
    w.I16(row.index.value_or(int16_t(r)));
    w.I16(row.entryCount.value_or(int16_t(row.entries.size())));
    if (d.version >= 3) w.I16(row.kind);
    // Kind 1 alone is not enough: below version 3 the kind is not written, so the entries stay
    // column and value pairs of 4 bytes instead of 6.
    const bool weighted = d.version >= 3 && row.kind == 1;
    for (const TableEntry& entry : row.entries) {
      w.I16(entry.column);
      w.I16(entry.value);
      if (weighted) w.I16(entry.weight);
    }
    if (d.options == 1 && d.version >= 4) w.I16(row.rowWeight);
  }
}

// --- text form ---------------------------------------------------------------------------

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Base 0 lets the text choose the notation: "0x10" is 16 and "010" is 8. The value is read as long
// long first and then compared with the limits of T, so 40000 is refused for an int16_t rather
// than wrapped. On failure *out keeps its value.
template <typename T>
bool ParseInteger(const std::string& text, T* out) {
  char* end = nullptr;
  // strtoll sets errno only on an error, so a value left from an earlier call would otherwise look
  // like an overflow.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0) return false;
  if (value < (long long)std::numeric_limits<T>::min() || value > (long long)std::numeric_limits<T>::max())
    return false;
  *out = T(value);
  return true;
}

// Unlike ParseInteger, this stores to *out even when it answers false; ParseDirective's target is
// a local copy that is dropped then.
bool ParseNumber(const std::string& text, double* out) {
  if (text == "nan") {
    *out = std::nan("");
    return true;
  }
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

bool ParseEntry(const std::string& text, TableEntry* entry) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  // The search starts at the equals sign, so a slash in front of it stays in the column text and
  // makes that number fail. For "5=-40/10" equals is 1 and slash is 5, which gives column 5, value
  // "-40" and weight 10.
  const size_t slash = text.find('/', equals);
  const std::string value = text.substr(equals + 1, slash == std::string::npos ? std::string::npos : slash - equals - 1);
  if (!ParseInteger(text.substr(0, equals), &entry->column) || !ParseInteger(value, &entry->value)) return false;
  entry->weight = 0;
  return slash == std::string::npos || ParseInteger(text.substr(slash + 1), &entry->weight);
}

bool ParseTableORow(const std::vector<std::string>& words, TableORow* row) {
  bool inEntries = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The colon counts only as a word of its own, with blanks around it. From there on a word such
    // as "0=100" is an entry; before it the same shape is an option.
    if (word == ":") {
      inEntries = true;
      continue;
    }
    if (inEntries) {
      TableEntry entry;
      if (!ParseEntry(word, &entry)) return false;
      row->entries.push_back(entry);
      continue;
    }
    const size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    int16_t number = 0;
    if (!ParseInteger(value, &number)) return false;
    if (key == "kind")
      row->kind = number;
    else if (key == "index")
      row->index = number;
    else if (key == "count")
      row->entryCount = number;
    else if (key == "weight")
      row->rowWeight = number;
    else
      return false;
  }
  return true;
}

bool ParseDirective(const std::vector<std::string>& words, TableDescription* d) {
  const std::string& name = words[0];
  // Rows are handled before the word count check below because they may have any number of words.
  if (name == "row") {
    // The token read so far decides how the row is parsed and which list it joins, so the token
    // line has to stand before the first row line.
    if (d->HasTableOBody()) {
      TableORow row;
      if (!ParseTableORow(words, &row)) return false;
      d->sparseRows.push_back(row);
      return true;
    }
    std::vector<int16_t> values;
    for (size_t i = 1; i < words.size(); ++i) {
      int16_t value = 0;
      if (!ParseInteger(words[i], &value)) return false;
      values.push_back(value);
    }
    d->denseRows.push_back(values);
    return true;
  }
  if (words.size() != 2) return false;
  const std::string& value = words[1];
  if (name == "token") {
    d->token = value;
    return true;
  }
  if (name == "kind") return ParseInteger(value, &d->kind);
  if (name == "version") return ParseInteger(value, &d->version);
  if (name == "options") return ParseInteger(value, &d->options);
  if (name == "skipped") return ParseNumber(value, &d->skipped);
  if (name == "step") return ParseNumber(value, &d->step);
  if (name == "offset") return ParseNumber(value, &d->offset);
  if (name == "columns") return ParseInteger(value, &d->columns);
  if (name == "rows") {
    int32_t rows = 0;
    if (!ParseInteger(value, &rows)) return false;
    d->rowCount = rows;
    return true;
  }
  return false;
}

// The step must be positive. Length 250, step 0.5 and offset -10 give a span of 270, so 540 steps
// and 541 rows, the last one at 260. The small subtraction keeps a quotient that rounding left
// just above a whole number from adding a row.
int32_t RowsCovering(double length, double step, double offset) {
  // From offset to as far beyond the module's end as offset lies before it.
  const double span = length - 2.0 * offset;
  return int32_t(std::ceil(span / step - 1e-9)) + 1;
}

}  // namespace

EncodedTable Encode(const TableDescription& description) {
  FieldWriter w;
  w.String(description.token);
  w.I32(description.kind);
  w.I32(description.version);
  if (description.version > 2) w.I32(description.options);
  if (description.HasTableOBody())
    EncodeTableOBody(description, w);
  else
    EncodeDenseBody(description, w);
  return w.Take();
}

// Exclusive or undoes itself, so a second call with the same key gives the plain bytes back. The
// parameter is a copy, and the caller's bytes change only if they were moved in.
std::vector<uint8_t> Mask(std::vector<uint8_t> bytes, uint8_t key) {
  for (uint8_t& b : bytes) b ^= key;
  return bytes;
}

std::vector<uint8_t> Mask(std::vector<uint8_t> bytes) { return Mask(std::move(bytes), CurrentTableStore::kMaskKey); }

std::vector<uint8_t> TableFileBytes(const TableDescription& description) { return Mask(Encode(description).bytes); }

// Parses into a fresh description and hands it over only after the last line, so a failure leaves
// *description as it was and earlier contents never mix with the new ones.
bool ParseDescription(const std::string& text, TableDescription* description, std::string* error) {
  std::istringstream in(text);
  TableDescription d;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank and comment lines are skipped, so the reported number matches the text
    // as the user sees it.
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    if (!ParseDirective(words, &d)) {
      if (error) *error = "line " + std::to_string(number) + ": cannot read '" + line + "'";
      return false;
    }
  }
  *description = std::move(d);
  return true;
}

// --- synthetic tables --------------------------------------------------------------------

std::vector<SyntheticLayout> SyntheticLayouts() {
  std::vector<SyntheticLayout> layouts;
  std::set<std::string> seen;
  for (const CurrentTableKey& key : CurrentTableStore::kPreloadKeys) {
    const char* name = CurrentTableStore::FileNameOf(key);
    // Keys without a file name are skipped, and names are compared by content. When several keys
    // share a file, the first one decides the layout, including the version taken from its
    // revision.
    if (!name || !seen.insert(name).second) continue;
    SyntheticLayout layout{};
    layout.fileName = name;
    layout.moduleType = key.moduleType;
    const uint32_t type = key.moduleType;
    if (type <= 18) {
      // Encoder modules: 32 corrected encoder values, dense rows.
      layout.tableO = false;
      layout.version = key.revision >= CurrentTableStore::kNewTableRevision ? 5 : 2;
      layout.options = layout.version == 5 ? 1 : 0;
      layout.columns = 32;
      layout.length = type == 12 ? 233.3 : (type == 13 || type == 18) ? 249.0 : 250.0;
      layout.step = 0.5;
      layout.offset = -10.0;
      layout.amplitude = 1000.0;
      layout.sigma = 12.0;
    } else if (type >= 257 && type <= 260) {
      // Hall modules: weighted rows of the scaled format, fine steps.
      layout.tableO = true;
      layout.version = 4;
      layout.options = 1;
      layout.weighted = true;
      layout.columns = type == 257 ? 54 : type == 258 ? 48 : type == 259 ? 46 : 50;
      layout.length = 250.0;
      layout.step = 0.1;
      layout.offset = -30.0;
      layout.amplitude = 800.0;
      layout.sigma = 10.0;
    } else if (type == 513) {
      layout.tableO = true;
      layout.version = 5;
      layout.options = 1;
      layout.weighted = true;
      layout.columns = 135;
      layout.length = 750.0;
      layout.step = 0.5;
      layout.offset = -45.0;
      layout.amplitude = 800.0;
      layout.sigma = 10.0;
    } else {
      // The newer generation (1025): sparse rows, unscaled.
      layout.tableO = true;
      layout.version = 3;
      layout.options = 0;
      layout.weighted = false;
      layout.columns = 18;
      layout.length = 170.0;
      layout.step = 0.5;
      layout.offset = -20.0;
      layout.amplitude = 1000.0;
      layout.sigma = 10.0;
    }
    // Has to follow the branches, since it needs their length, step and offset. The finest step
    // gives the most rows, 310 / 0.1 + 1 = 3101, which still fits the 16-bit row count and row
    // index of "Table.O".
    layout.rows = RowsCovering(layout.length, layout.step, layout.offset);
    layouts.push_back(layout);
  }
  return layouts;
}

std::optional<SyntheticLayout> SyntheticLayoutOf(const std::string& fileName) {
  for (const SyntheticLayout& layout : SyntheticLayouts())
    if (fileName == layout.fileName) return layout;
  return std::nullopt;
}

// With 32 channels over 250 mm, channel 0 peaks at 3.90625 mm. One sigma away from its centre a
// channel has about 61 % of the amplitude.
double SyntheticValue(const SyntheticLayout& layout, int32_t channel, double position) {
  const double centre = (channel + 0.5) * layout.length / layout.columns;
  const double d = (position - centre) / layout.sigma;
  return layout.amplitude * std::exp(-0.5 * d * d);
}

double SyntheticScale(const SyntheticLayout& layout) {
  return layout.tableO && layout.options == 1 && layout.version >= 3 ? 0.04 : 1.0;
}

TableDescription SyntheticTable(const SyntheticLayout& layout) {
  TableDescription d;
  d.token = layout.tableO ? "Table.O" : "Table";
  d.version = layout.version;
  d.options = layout.options;
  d.step = layout.step;
  d.offset = layout.offset;
  d.columns = layout.columns;
  const double scale = SyntheticScale(layout);
  // The stored weight that stands for 1.0 once it is multiplied by the scale and by 0.1: 250 for
  // scale 0.04, 10 for scale 1.0.
  const int16_t unitWeight = int16_t(std::lround(1.0 / (scale * 0.1)));
  for (int32_t r = 0; r < layout.rows; ++r) {
    // Computed from the row number rather than by adding up steps, so rounding errors do not grow
    // along the table.
    const double position = layout.offset + r * layout.step;
    if (!layout.tableO) {
      std::vector<int16_t> values;
      for (int32_t c = 0; c < layout.columns; ++c)
        values.push_back(int16_t(std::lround(SyntheticValue(layout, c, position))));
      d.denseRows.push_back(values);
      continue;
    }
    TableORow row;
    row.kind = layout.weighted ? 1 : 0;
    // Weights are filled in for every sparse row; the encoder leaves them out where the version,
    // options or kind have no place for them.
    row.rowWeight = unitWeight;
    for (int32_t c = 0; c < layout.columns; ++c) {
      const double value = SyntheticValue(layout, c, position);
      // Dividing by the scale turns the profile into file units. The peak of 800 at scale 0.04
      // becomes 20000, within the 16-bit range; a larger amplitude or a smaller scale has to keep
      // below 32767.
      row.entries.push_back({int16_t(c), int16_t(std::lround(value / scale)), unitWeight});
    }
    d.sparseRows.push_back(row);
  }
  return d;
}

// Replaces an existing file. A failed open needs no check of its own, because the stream stays in
// its failed state through the write.
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool WriteSyntheticTables(const std::string& folder, std::string* error) {
  std::error_code ignored;
  // The error is dropped because a folder that cannot be used shows up at the first file written
  // below, which reports its path.
  std::filesystem::create_directories(folder, ignored);
  for (const SyntheticLayout& layout : SyntheticLayouts()) {
    const std::string path = folder + "/" + layout.fileName + "." + CurrentTableStore::kFileExtension;
    if (!WriteHostFile(path, TableFileBytes(SyntheticTable(layout)))) {
      if (error) *error = path;
      // Files written before the failing one stay in the folder.
      return false;
    }
  }
  return true;
}

}  // namespace QbIoKyr::TableWriter
