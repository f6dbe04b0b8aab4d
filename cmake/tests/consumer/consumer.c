/* One call into each library, as firmware written in C makes it. */

#include <stdio.h>
#include <string.h>

#include "ia_crowdcount_app.h"
#include "ia_crowddensity_app.h"
#include "voq_zul.h"

/* Exits 0 only when the camsec version equals the package version and the other two libraries
   return acceptable text. */
int main(void) {
    const char *camsec = zul_getVersion();
    const char *headcount = IA_CrowdCnt_GetSDKVersion();
    const char *crowddensity = IA_CRD_GetSDKVersion();

    /* Printed before the checks so a failing run still shows all three values; NULL is replaced
       because %s must not receive it. */
    printf("camsec %s\nheadcount %s\ncrowddensity %s\n", camsec ? camsec : "(null)",
           headcount ? headcount : "(null)", crowddensity ? crowddensity : "(null)");
    if (camsec == NULL || strcmp(camsec, CAMSEC_PACKAGE_VERSION) != 0) {
        fprintf(stderr, "zul_getVersion() is not the package version %s\n", CAMSEC_PACKAGE_VERSION);
        return 1;
    }
    /* The 9 characters include the trailing space, so "CrowdCnt" alone fails; the crowd-density
       text only has to be non-NULL. */
    if (headcount == NULL || strncmp(headcount, "CrowdCnt ", 9) != 0 || crowddensity == NULL) {
        fprintf(stderr, "unexpected SDK version text\n");
        return 1;
    }
    return 0;
}
