#pragma once
// Every hook record that wire_call assigns, copied at construction and put
// back at destruction, so that a test can run the real wiring and leave the
// next test the fakes and defaults it expects.
#include "accounts/neighbours.h"
#include "app/maintenance_neighbours.h"
#include "app/neighbours.h"
#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "presence/neighbours.h"

namespace call_test {

struct neighbour_snapshot {
    pbx::operations_neighbours app = pbx::app_neighbours;
    pbx::database_neighbours db = pbx::db_neighbours;
    pbx::account_neighbours accounts = pbx::accounts_neighbours;
    pbx::message_bus_neighbours bus = pbx::bus_neighbours;
    std::array<pbx::bus_handler, 256> handlers = pbx::bus_handlers.to_control;
    pbx::call_object_services calls = pbx::call_neighbours;
    pbx::call_control_services control = pbx::call_control;
    pbx::network_neighbours net = pbx::net_neighbours;
    pbx::media_command_services media = pbx::media_cmd_neighbours;
    pbx::presence_services presence = pbx::presence_neighbours;
    pbx::maintenance_hooks maintenance = pbx::maintenance_neighbours;
    pbx::call_application_services applications = pbx::call_applications;

    neighbour_snapshot() = default;
    neighbour_snapshot(const neighbour_snapshot&) = delete;
    neighbour_snapshot& operator=(const neighbour_snapshot&) = delete;
    ~neighbour_snapshot()
    {
        pbx::app_neighbours = app;
        pbx::db_neighbours = db;
        pbx::accounts_neighbours = accounts;
        pbx::bus_neighbours = bus;
        pbx::bus_handlers.to_control = handlers;
        pbx::call_neighbours = calls;
        pbx::call_control = control;
        pbx::net_neighbours = net;
        pbx::media_cmd_neighbours = media;
        pbx::presence_neighbours = presence;
        pbx::maintenance_neighbours = maintenance;
        pbx::call_applications = applications;
    }
};

} // namespace call_test
