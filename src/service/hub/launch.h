#pragma once
// The work of a start request: digest, stop of the running program, creation,
// store, output capture.

#include <string>
#include <string_view>

#include "service/hub/route_table.h"
#include "service/hub/start_decoding.h"

namespace helper {

inline constexpr std::string_view READER_NOT_STARTED_TEXT =
    "The program was started, but its standard error cannot be captured: the output reader thread could not be "
    "created";

// Empty text when the program was launched; the mismatch text when its digest
// was refused; the creation's error text when it could not be created.
std::string start_managed_process(StartParams params);

// The service's route table: ping, then start, stop and logs acting on the one
// managed process.
RouteTable service_route_table();

}  // namespace helper
