// Helpers of the current-table tests: a logger that records what it is
// given, a reader over masked bytes, the store's data folder in a temporary
// target directory of the stand-in runtime.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/io/IoTestSupport.h"
#include "framework/io/MaskedStreamReader.h"
#include "framework/io/MemoryReader.h"
#include "framework/messages/ObjectLogger.h"
#include "server/Runtime.h"
#include "signals/CurrentTableStore.h"
#include "signals/tools/CurrentTableWriter.h"

namespace tabletest {

using namespace QbIoKyr;

// Tests get tables in two ways here: straight from bytes in memory, or through files in a
// temporary target directory that the runtime is pointed at. Both start from the table writer's
// bytes, so the masking and the stream reader are part of what is tested. Messages reported to the
// recording logger end up as entries of this type, in the order they arrive, for a test to
// inspect.
struct LoggedMessage {
  uint32_t id;
  uint32_t kind;
  std::string types;
  std::string text;  // the first text argument
};

// Report hands the logger itself to the message as its sink, and the message then calls back into
// Output or OutputNoArgs. The sink base is private, so only the class's own members can make that
// conversion.
class RecordingLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  // Every kind counts as enabled, so a caller that asks first has no reason to hold a message
  // back.
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override { message.Emit(*this); }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  std::vector<LoggedMessage> messages;

 private:
  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override {
    LoggedMessage m{id, kind, types ? types : "", ""};
    // The first variadic argument is read as text only if the type string begins with %s; reading
    // an argument of another type that way would be undefined behaviour. For other messages the
    // text stays empty, while a null text is recorded as "(null)".
    if (m.types.rfind("%s", 0) == 0) {
      va_list args;
      va_start(args, types);
      const char* text = va_arg(args, const char*);
      m.text = text ? text : "(null)";
      va_end(args);
    }
    messages.push_back(m);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override {
    messages.push_back({id, kind, "", ""});
    return QB_OK;
  }
};

// Parses masked file bytes as the store's loader does.
inline SharedPtr<CurrentTable> ParseMasked(const std::vector<uint8_t>& bytes) {
  // The memory reader works from a pointer and a length, so the bytes must stay alive until
  // ReadTable has returned.
  SharedPtr<ByteStreamReader> memory = MakeShared<MemoryReader>(bytes.data(), uint32_t(bytes.size()));
  MaskedStreamReader reader(memory, CurrentTableStore::kMaskKey);
  return CurrentTableStore::ReadTable(reader);
}

inline SharedPtr<CurrentTable> ParseDescribed(const TableWriter::TableDescription& description) {
  return ParseMasked(TableWriter::TableFileBytes(description));
}

// A stand-in runtime whose target directory holds the store's data folder.
class TableFolder {
 public:
  explicit TableFolder(qbstandin::Runtime& runtime) {
    runtime.files.SetTargetDirectory(target_.Path());
    // Both levels, Config and QbIoKyr, are created here, so Write can place files without making
    // directories.
    std::filesystem::create_directories(Folder());
  }
  std::string Folder() const { return target_ / "Config/QbIoKyr"; }
  std::string FileOf(const std::string& name) const { return Folder() + "/" + name + ".bootdata"; }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    qbtest::WriteHostFile(FileOf(name), bytes);
  }
  void WriteAllSynthetic() const {
    for (const auto& [name, bytes] : SyntheticFiles()) Write(name, bytes);
  }
  static const std::vector<uint8_t>& SyntheticBytes(const std::string& name) {
    for (const auto& file : SyntheticFiles())
      if (file.first == name) return file.second;
    // An unknown name gives a reference to this static empty vector, which stays valid after the
    // call as a reference to a real entry does.
    static const std::vector<uint8_t> none;
    return none;
  }
  // The bytes of every synthetic table, made once per test program.
  static const std::vector<std::pair<std::string, std::vector<uint8_t>>>& SyntheticFiles() {
    // C++ initialises a function-local static once, even if several threads arrive together, and
    // the list is constant afterwards, so references into it stay valid.
    static const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = [] {
      std::vector<std::pair<std::string, std::vector<uint8_t>>> made;
      for (const TableWriter::SyntheticLayout& layout : TableWriter::SyntheticLayouts())
        made.emplace_back(layout.fileName, TableWriter::TableFileBytes(TableWriter::SyntheticTable(layout)));
      return made;
    }();
    return files;
  }
  // Removing a file that is not there does not throw; the call just returns false, which is
  // ignored.
  void Remove(const std::string& name) const { std::filesystem::remove(FileOf(name)); }

 private:
  qbtest::TempDirectory target_;
};

}  // namespace tabletest
