// A batch conversion command list file: read into a job, written back and
// read again; the second reading must give as many commands (a free turn by
// 180 degrees may come back as the exact turn).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/batch/batch_job.h"
#include "app/startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::Startup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  lmx::BatchJob job;
  job.importCommandListText(bytes);
  const std::string exported = job.exportCommandList();
  lmx::BatchJob again;
  again.importCommandListText(exported);
  if (again.commands.size() != job.commands.size()) std::abort();
  return 0;
}
