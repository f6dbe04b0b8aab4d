/* restprobe: registers "TestAPI.Student" on the bus and serves it until
 * SIGINT or SIGTERM. */
#include <stdio.h>
#include <string.h>

#include "restprobe.h"

int main(void)
{
	int ret = -1;

	/* Lines reach a pipe as they are printed. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	memset(&g_stStudentHead, 0, sizeof(g_stStudentHead));
	uloop_init();

	g_pstUbusCtx = ubus_connect(NULL);
	if (!g_pstUbusCtx) {
		fprintf(stderr, "ubus connect failed\n");
		goto out;
	}
	printf("connected as %08x\n", g_pstUbusCtx->local_id);
	g_pstUbusCtx->connection_lost = REST_UbusConnectionLost;
	uloop_fd_add(&g_pstUbusCtx->sock, ULOOP_READ);

	if (ubus_add_object(g_pstUbusCtx, &g_stRestObj) != 0) {
		fprintf(stderr, "ubus add g_stRestObj failed\n");
		goto out;
	}

	uloop_run();
	ret = 0;

out:
	if (ret)
		fprintf(stderr, "ubus connect failed!\n");
	REST_FreeAllNodes();
	ubus_free(g_pstUbusCtx);
	g_pstUbusCtx = NULL;
	blob_buf_free(&g_stReplyBuf);
	uloop_done();
	return ret;
}
