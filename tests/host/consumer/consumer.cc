// consumer BIN_DIR: the route's status through the installed library, and what it makes of a refusal.

#include <iostream>

#include "host/outcome_messages.h"
#include "host/route_tool.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const orvo::host::ProgramLauncher programs(argv[1]);
  const orvo::host::RouteTool route(programs);
  std::cout << "installed " << route.status().installed << "\n";
  try {
    route.activate("ORVO Speaker_UID");
  } catch (const orvo::host::HostError& error) {
    std::cout << error.what() << ": " << actionName(orvo::host::hostErrorOutcome(error).action) << "\n";
  }
}
