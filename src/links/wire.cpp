#include "links/wire.h"

#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "links/actionurl/action_url.h"
#include "links/cdr/cdr_time.h"
#include "links/cdr/cdr_writer.h"
#include "links/crm/crm.h"
#include "links/db/bson.h"
#include "links/db/mongodb.h"

namespace pbx {

void wire_links()
{
    accounts_neighbours.set_lastcall = set_lastcall;
    db_neighbours.cdr_day_text = cdr_day_text;
    call_neighbours.write_cdr = write_cdr;
    cdr_links.bson_string = bson_string;
    cdr_links.bson_int32 = bson_int32;
    cdr_links.bson_datetime = bson_datetime;
    cdr_links.bson_subdocument = bson_subdocument;
    cdr_links.bson_document = bson_document;
    cdr_links.mongodb_connect = mongodb_connect;
    cdr_links.mongodb_send_request = mongodb_send_request;
    cdr_links.mongodb_address = mongodb_address;
    call_neighbours.action_url_send = action_url_send;
    call_control.crm_map_get = crm_map_valid;
    call_control.crm_login = crm_login_hook;
}

} // namespace pbx
