// The public header in a C++ translation unit: C linkage, the opaque
// QWidget, bool and the callback type as a C++ host sees them.
#include "dovEdIdeZerOrurovazo.h"

#include <type_traits>

static_assert(std::is_same<decltype(&DBDoInterfaceEx),
                           int (*)(const char*, const char*, const char*, int, const char*, char*, int, bool)>::value,
              "DBDoInterfaceEx signature");
static_assert(std::is_same<DBProgressCallback, void (*)(QWidget*)>::value, "callback type");
static_assert(sizeof(DoGetHttpFileSize("")) == 8, "64-bit sizes");

int main()
{
    return 0;
}
