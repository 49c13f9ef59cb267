#include "accounts/data_files.h"

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/upgrade.h"

namespace pbx {

namespace {

void remove_checked(const shared_string& path, bool quiet, bool (*allowed)(const shared_string&))
{
    if (path.empty())
        return;
    if (allowed(path)) {
        remove_file(path, quiet);
        return;
    }
    if (log_enabled(log_category_general, 1)) {
        shared_string text;
        format_text(text, "Cannot remove file %s", 1, format_arg_string(path));
        log_add_message_global(0, text, shared_string(), log_category_general, 1);
    }
}

} // namespace

void remove_data_file(const shared_string& path, bool quiet) { remove_checked(path, quiet, deletable_data_path); }

void remove_recording_file(const shared_string& path, bool quiet)
{
    remove_checked(path, quiet, deletable_recording_path);
}

} // namespace pbx
