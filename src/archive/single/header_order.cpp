#include "archive/single/header_order.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

#include "archive/format/archive_format.h"
#include "archive/single/run_context.h"
#include "common/printable_name.h"
#include "common/run_messages.h"

namespace lumex {

std::vector<NameToStore> orderForHeader(Transform& transform, const std::vector<NameToStore>& names,
                                        const StoredFileOpener& open, bool measure, bool& failed) {
  std::multimap<int32_t, NameToStore> ordered;
  for (const NameToStore& given : names) {
    NameToStore name = given;
    const char* problem = nullptr;
    FILE* file = open(name, problem);
    if (!file) {
      if (problem) {
        reportName(name.source, (std::string(problem) + ", left out").c_str());
      } else {
        reportNameError(name.source);
      }
      failed = true;
      continue;
    }
    if (measure) {
      if (fstat(fileno(file), &name.seen) != 0) {
        reportNameError(name.source);
        std::fclose(file);
        failed = true;
        continue;
      }
      name.known = true;
    }
    const Analysis t = transform.examine(file);
    std::fclose(file);
    if (t.readError) {
      reportSystemError(name.source, t.readError);  // left out, as a file that cannot be opened
      failed = true;
      continue;
    }
    const int32_t key = headerOrderKey(static_cast<uint32_t>(t.kind), static_cast<uint32_t>(t.dictionaryIndex),
                                       static_cast<uint32_t>(t.shortDictionaryIndex),
                                       static_cast<uint32_t>(t.options));
    ordered.emplace(key, std::move(name));  // after all equal keys
  }
  std::vector<NameToStore> inOrder;
  for (auto& entry : ordered) inOrder.push_back(std::move(entry.second));
  return inOrder;
}

}  // namespace lumex
