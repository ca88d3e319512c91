/*
 * Two client processes sharing one simulated resource manager daemon.
 *
 * Start the daemon, point the processes at it, run this (two_clients.sh
 * does all three):
 *
 *   res-mgr-sim --socket /tmp/rm.sock --config two_clients.conf &
 *   RES_MGR_SIM_SOCKET=/tmp/rm.sock ./two_clients
 *
 * Partition 1 takes keys 1 and 2 of resource 42; partition 2, in another
 * process, asks for keys 2 and 3 and is refused key 2; partition 1 hears
 * that it is wanted and lets it go; partition 2 hears that it is free and
 * takes it. Each process has its own connection and partition id, and
 * receives only its own replies and notifications.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "res_mgr_sim.h"

#define RESOURCE 42u

static uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Every line is flushed as it is said: a child ends with _exit(), which
 * flushes nothing, and its output may be a pipe or a file. */
static void say(const char *text)
{
    printf("[partition %u] %s\n", (unsigned)(tarvok_get_zel_ctxt() & 0xffffu), text);
    fflush(stdout);
}

static void say_status(const char *what, quorin_t rc)
{
    char line[96];
    const char *name = res_mgr_sim_status_name(rc);
    snprintf(line, sizeof line, "%s: 0x%08x%s%s", what, (unsigned)rc, name != NULL ? " " : "",
             name != NULL ? name : "");
    say(line);
}

/* Waits up to 10 s for a message with the given opcode (others are shown). */
static int wait_for(uint32_t wanted, uint8_t *buf, uint32_t size, uint32_t *len)
{
    while (1) {
        uint32_t opcode = 0;
        const quorin_t rc = qob_host_receive(buf, size, len, &opcode, 10000);
        if (rc != RES_MGR_OK) {
            say_status("nothing arrived", rc);
            return 1;
        }
        if (opcode == wanted) {
            return 0;
        }
    }
}

/* Asks for keys; prints what each got. 0 when the request went through. */
static int allocate(const uint8_t *keys, uint32_t n)
{
    static uint8_t reply[4096];
    static const uint8_t address[8] = RES_MGR_SIM_ADDRESS_INIT;
    qob_msg_desc_t desc = {0};
    uint8_t *msg = NULL;
    uint32_t len = 0, reply_len = 0, num_res = 0, key_siz = 0, val_siz = 0, i;
    const uint8_t *got_keys = NULL, *flags = NULL, *values = NULL;
    quorin_t rc = res_mgr_alloc_resource_with_value_build_qob(RESOURCE, n, keys, 2, &msg, &len);

    if (rc == RES_MGR_OK) {
        desc.kind = 1;
        rc = qob_send(0, address, QOB_OPCODE_RES_MGR_LIST, msg, len, 0, 0, &desc);
    }
    free(msg);
    if (rc != RES_MGR_OK) {
        say_status("could not send the request", rc);
        return 1;
    }
    if (wait_for(QOB_OPCODE_RES_MGR_LIST, reply, sizeof reply, &reply_len) != 0) {
        return 1;
    }
    rc = res_mgr_alloc_resource_with_value_dissect_reply(
        reply, reply_len, NULL, NULL, &num_res, &key_siz, &val_siz, &got_keys, &flags, &values);
    if (rc == RES_MGR_ERR_MALFORMED) {
        say("the reply was malformed");
        return 1;
    }
    for (i = 0; i < num_res; ++i) {
        char line[96];
        if (flags[i] == 0) {
            snprintf(line, sizeof line, "key %u -> value %u", (unsigned)got_keys[2 * i + 1],
                     (unsigned)be32(values + 4 * i));
        } else {
            const char *why = res_mgr_sim_status_name(RES_MGR_SIM_STATUS_BASE | flags[i]);
            snprintf(line, sizeof line, "key %u -> refused (%s)", (unsigned)got_keys[2 * i + 1],
                     why != NULL ? why : "?");
        }
        say(line);
    }
    return 0;
}

/* What the notification in buf says, as "partition P <did what> key K". */
static void tell_notification(const uint8_t *buf)
{
    static const char *const kinds[] = {"?", "now waits for", "no longer waits for", "released",
                                        "took"};
    uint8_t copy[RES_MGR_NOTIF_SIZE];
    const uint8_t *e = copy + RES_MGR_SIM_NOTIF_EVENTS;
    char line[96];
    if (res_mgr_future_rsvd_change_notif_dissect_reply(buf, RES_MGR_NOTIF_SIZE, copy) != 0 ||
        be32(copy + RES_MGR_SIM_NOTIF_NUM_EVENTS) == 0) {
        return;
    }
    snprintf(line, sizeof line, "notified: partition %u %s key %u",
             (unsigned)((e[RES_MGR_SIM_EVENT_OTHER] << 8) | e[RES_MGR_SIM_EVENT_OTHER + 1]),
             e[RES_MGR_SIM_EVENT_KIND] <= 4 ? kinds[e[RES_MGR_SIM_EVENT_KIND]] : kinds[0],
             (unsigned)be32(e + RES_MGR_SIM_EVENT_KEY));
    say(line);
}

static int first_partition(int tell_second)
{
    static const uint8_t keys[4] = {0, 1, 0, 2};
    static uint8_t buf[RES_MGR_NOTIF_SIZE];
    uint32_t len = 0;
    const char go = 1;
    zel_host_set_ctxt(1);
    say("asks for keys 1 and 2");
    if (allocate(keys, 2) != 0 || write(tell_second, &go, 1) != 1) {
        return 1;
    }
    close(tell_second);
    if (wait_for(RES_MGR_SIM_OPCODE_NOTIFY, buf, sizeof buf, &len) != 0) {
        return 1;
    }
    tell_notification(buf);
    say("gives key 2 up");
    return res_mgr_free_resource_with_value(0, 0, 0, RESOURCE, 1, 2, keys + 2) == RES_MGR_OK &&
                   wait_for(QOB_OPCODE_RES_MGR_LIST, buf, sizeof buf, &len) == 0
               ? 0
               : 1;
}

static int second_partition(int wait_first)
{
    static const uint8_t keys[4] = {0, 2, 0, 3};
    static uint8_t buf[RES_MGR_NOTIF_SIZE];
    uint32_t len = 0;
    char go = 0;
    zel_host_set_ctxt(2);
    /* Ends at once when the first fails: its end of the pipe is the only one left. */
    if (read(wait_first, &go, 1) != 1) {
        say("the first partition failed before its keys were taken");
        return 1;
    }
    say("asks for keys 2 and 3");
    if (allocate(keys, 2) != 0 || wait_for(RES_MGR_SIM_OPCODE_NOTIFY, buf, sizeof buf, &len)) {
        return 1;
    }
    tell_notification(buf);
    say("asks for key 2 again");
    return allocate(keys, 1);
}

/* Says how a child ended, unless it succeeded: 1 then, else 0. */
static int failed(const char *who, int status)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return 0;
    }
    if (WIFSIGNALED(status)) {
        printf("%s ended by signal %d\n", who, WTERMSIG(status));
    } else {
        printf("%s failed (exit status %d)\n", who, WEXITSTATUS(status));
    }
    return 1;
}

int main(void)
{
    int pipe_fds[2];
    pid_t first, second;
    int status = 0, failures = 0, left = 2;

    if (getenv("RES_MGR_SIM_SOCKET") == NULL) {
        printf("Set RES_MGR_SIM_SOCKET to the socket of a running res-mgr-sim.\n");
        return 2;
    }
    libres_mgr_dbg_log_file = NULL;
    fflush(stdout); /* nothing buffered is written twice by the children */
    if (pipe(pipe_fds) != 0) {
        perror("pipe");
        return 1;
    }
    /* Each child keeps only its own end of the pipe, so that the second
     * reads end-of-file, not forever, when the first fails. */
    first = fork();
    if (first == 0) {
        close(pipe_fds[0]);
        _exit(first_partition(pipe_fds[1]));
    }
    second = fork();
    if (second == 0) {
        close(pipe_fds[1]);
        _exit(second_partition(pipe_fds[0]));
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (first < 0 || second < 0) {
        perror("fork");
        return 1;
    }
    /* When one fails the other may wait for it in vain: it is stopped. */
    while (left > 0) {
        const pid_t done = waitpid(-1, &status, 0);
        if (done != first && done != second) {
            break;
        }
        --left;
        if (failed(done == first ? "partition 1" : "partition 2", status) != 0) {
            ++failures;
            if (left > 0) {
                kill(done == first ? second : first, SIGTERM);
            }
        }
    }
    if (failures != 0) {
        printf("a client failed\n");
        return 1;
    }
    printf("both clients done\n");
    return 0;
}
