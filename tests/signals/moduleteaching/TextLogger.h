// A logger of the module teaching tests that keeps every report as its
// catalogue text with the arguments filled in, so that a test reads the
// message the operator would read. Every report must come from a listed
// report site with the same argument types; its own bookkeeping is not
// counted as an allocation of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/messages/MessageCatalogue.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/messages/ReportSites.h"
#include "qb/AllocationCounter.h"

namespace moduleteachingtest {

using namespace QbIoKyr;

struct TextReport {
  uint32_t id;
  uint32_t kind;
  std::string text;
};

class TextLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override {
    qbstandin::AllocationPause pause;
    message.Emit(static_cast<MessageSink&>(*this));
  }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const TextReport& r : reports) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TextReport& r : reports) texts.push_back(r.text);
    return texts;
  }
  void Clear() { reports.clear(); }

  std::vector<TextReport> reports;

 private:
  static bool IsListedSite(uint32_t id, const char* types) {
    for (const ReportSite& site : kReportSites) {
      if (site.id == id && std::strcmp(site.types, types) == 0) return true;
    }
    return false;
  }

  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override {
    EXPECT_TRUE(IsListedSite(id, types)) << "message " << id << " reported with \"" << types << '"';
    const char* format = CatalogueText(id);
    char text[512] = {};
    if (format) {
      va_list args;
      va_start(args, types);
      std::vsnprintf(text, sizeof text, format, args);
      va_end(args);
    }
    reports.push_back({id, kind, text});
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override {
    EXPECT_TRUE(IsListedSite(id, "")) << "message " << id << " reported without arguments";
    const char* format = CatalogueText(id);
    reports.push_back({id, kind, format ? format : ""});
    return QB_OK;
  }
};

}  // namespace moduleteachingtest
