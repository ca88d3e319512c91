/* A client that includes the header under packing of its own. The header's
 * layout checks must refuse to compile it: its requests would not be laid
 * out as the library reads them. Compiled by the tests, which expect the
 * error. */
#pragma pack(push, 2)
#include "res_mgr_intf.h"
#pragma pack(pop)

int main(void)
{
    return 0;
}
