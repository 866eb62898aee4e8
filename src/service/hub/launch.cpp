#include "service/hub/launch.h"

#include <mutex>
#include <optional>

#include "process/process.h"
#include "service/hub/integrity.h"
#include "service/hub/log_ring.h"
#include "service/hub/output_reader.h"
#include "service/hub/process_slot.h"

namespace helper {

std::string start_managed_process(StartParams params) {
  FileDigest digest = file_sha256_hex(params.path);
  if (!digest_accepted(digest.hex)) return digest_mismatch_message(digest.hex);  // the file closes here

  process::ChildSpec spec;
  spec.program = std::move(params.path);
  spec.args.push_back(std::move(params.arg));
  spec.std_input = process::StdStream::Inherit;
  spec.std_output = process::StdStream::Inherit;
  spec.std_error = process::StdStream::Pipe;
  spec.verified_image = digest.file.get();

  // The stop of the running program and the store of the new one happen under
  // one hold of the slot's lock: two overlapping starts can then never leave a
  // program running that nobody supervises any more.
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  stop_entry_locked(slot);

  auto created = process::create_child_process(spec);
  digest.file.reset();  // the program now runs from the bytes that were digested

  if (auto* error = std::get_if<process::CreateError>(&created)) {
    log_ring().push(error->display_text);
    return std::move(error->display_text);
  }

  slot.entry = std::move(std::get<process::ManagedProcess>(created));
  process::UniqueHandle read_end = std::move(slot.entry->std_error_pipe);
  if (!start_output_reader(std::move(read_end), log_ring())) {
    // The program runs and stays supervised (stop ends it); only its output is lost.
    log_ring().push(std::string(READER_NOT_STARTED_TEXT));
    return std::string(READER_NOT_STARTED_TEXT);
  }
  return {};
}

RouteTable service_route_table() {
  return control_route_table({
      start_managed_process,
      stop_managed_process,
      [] { return log_ring().snapshot(); },
  });
}

}  // namespace helper
