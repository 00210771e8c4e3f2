#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ScriptedServices.h"
#include "platform/TemporaryFolder.h"
#include "platform/InMemoryPreferences.h"
#include "platform/MainQueue.h"
#include "session/SessionController.h"

namespace ondine::testing {

// A controller over scripted collaborators on a manual queue. Script the
// collaborators (`scripted->…`) before make(); they stay reachable through
// their pointers while the controller owns them.
class SessionFixture : public ::testing::Test {
protected:
    ~SessionFixture() override {
        model.reset();
        queue.runAll();
    }

    SessionController& make(bool translates = true) {
        if (!translates) scripted = std::make_unique<ScriptedServices>(queue, folder.path(), false);
        model = std::make_unique<SessionController>(queue, defaults, std::move(scripted->services));
        queue.runUntilIdle();
        return *model;
    }

    std::vector<std::string>& log() { return *scripted->log; }

    ManualQueue queue;
    TemporaryFolder folder;
    InMemoryPreferences defaults;
    std::unique_ptr<ScriptedServices> scripted = std::make_unique<ScriptedServices>(queue, folder.path());
    std::unique_ptr<SessionController> model;
};

}  // namespace ondine::testing
