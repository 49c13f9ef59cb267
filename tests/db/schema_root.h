#pragma once
// A data root (see data_root.h) with every table of the schema defined and
// loaded from it. The flags that define_tables only ever sets are put back
// first, so each test starts as a fresh process would.
#include "data_root.h"
#include "db/schema.h"

namespace db_test {

class schema_root : public data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        pbx::tables::cobjs.persistent = false;
        pbx::tables::legs.persistent = false;
        pbx::define_tables();
    }

    void TearDown() override
    {
        // The next define_tables drops the rows of every table it loads;
        // this one it never loads.
        pbx::tables::syncedcontacts.clear();
        pbx::tables::cobjs.persistent = false;
        pbx::tables::legs.persistent = false;
        data_root::TearDown();
    }
};

} // namespace db_test
