/*
 * Runs HttpDownload against LocalHttpServer on loopback and checks which error kind each failure
 * maps to. kindOfFailure expects toText to throw HttpDownloadError with a non-empty detail and
 * returns its kind. The tests cover a small body returned as text with its requested path, a 404
 * as badStatus, a body over the limit as tooLong, and a cut or refused connection. They also cover
 * an unresolvable host and writing into /dev/full.
 */
#include "platform/HttpDownload.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "LocalHttpServer.h"
#include "platform/FileDescriptor.h"

namespace ondine {
namespace {

using testing::LocalHttpServer;
using Response = LocalHttpServer::Response;
using Kind = HttpDownloadError::Kind;

Kind kindOfFailure(const std::string& url, std::size_t limit) {
    try {
        HttpDownload::toText(url, limit, {});
    } catch (const HttpDownloadError& error) {
        EXPECT_FALSE(error.detail().empty());
        return error.kind();
    }
    ADD_FAILURE() << url << " downloaded";
    // Reached only after a failure has been recorded; the returned kind is arbitrary.
    return Kind::transferFailed;
}

TEST(HttpDownloadComponentTest, SmallBodiesArriveAsTextAndFailuresSayWhatKindTheyAre) {
    LocalHttpServer server;
    server.respond(Response::ok("version https://git-lfs.github.com/spec/v1\n"));
    EXPECT_EQ(HttpDownload::toText(server.url() + "raw/pointer", 1024, {}),
              "version https://git-lfs.github.com/spec/v1\n");
    EXPECT_EQ(server.requestedPaths().back(), "/raw/pointer");

    server.respond(Response::withStatus(404, "Entry not found"));
    try {
        HttpDownload::toText(server.url(), 1024, {});
        ADD_FAILURE() << "an error page was taken for the body";
    } catch (const HttpDownloadError& error) {
        EXPECT_EQ(error.kind(), Kind::badStatus);
        EXPECT_EQ(error.status(), 404);
    }

    server.respond(Response::ok(std::string(2000, 'x')));
    EXPECT_EQ(kindOfFailure(server.url(), 1024), Kind::tooLong);
    // Content-Length still announces 2000 bytes but only 100 are sent, so the short body counts as
    // noConnection.
    server.respond(Response::ok(std::string(2000, 'x')).droppingAfter(100));
    EXPECT_EQ(kindOfFailure(server.url(), 4096), Kind::noConnection);
    // Port 1: nothing listens there.
    EXPECT_EQ(kindOfFailure("http://127.0.0.1:1/", 1024), Kind::noConnection);
    // The reserved .invalid domain never resolves.
    EXPECT_EQ(kindOfFailure("http://ondine-test.invalid/", 1024), Kind::hostNotFound);
}

TEST(HttpDownloadComponentTest, AFullDiskIsAWriteFailureWithTheSystemsError) {
    LocalHttpServer server;
    server.respond(Response::ok(std::string(64 * 1024, 'm')));
    // /dev/full can be opened for writing, but every write to it fails with ENOSPC.
    const FileDescriptor full = FileDescriptor::open("/dev/full", O_WRONLY);
    ASSERT_TRUE(full);
    try {
        // The 64 KiB body is under the 1 MiB limit, so the failure comes from the write, not the
        // size.
        HttpDownload::toFile(server.url(), full.get(), 1 << 20, {}, {});
        ADD_FAILURE() << "wrote to a full disk";
    } catch (const HttpDownloadError& error) {
        EXPECT_EQ(error.kind(), Kind::writeFailed);
        EXPECT_EQ(error.systemError(), ENOSPC);
        EXPECT_EQ(error.detail(), "No space left on device.");
    }
}

}  // namespace
}  // namespace ondine
