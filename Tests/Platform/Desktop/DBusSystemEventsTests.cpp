/*
 * Drives DBusSystemEvents over one private bus that plays both the system bus and the session bus,
 * sending the logind PrepareForSleep and screen saver ActiveChanged signals from named
 * connections. One connection owns both well-known names, one listens through the events object,
 * and a third sends the same signals without owning anything. The tests expect lock, unlock and
 * wake to be reported once each, and only when the owner of the name sends them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include "Platform/Desktop/Session/DBusSystemEvents.h"
#include "Tests/Support/App/SessionBus.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

// A private bus stands in for both the system bus (logind) and the session bus (screen saver).
class DBusSystemEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    // Without a bus daemon the whole test is skipped rather than failed.
    if (!bus.start()) GTEST_SKIP() << bus.failure();
    QString address = QString::fromStdString(bus.address());
    listener =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "listener"));
    owner = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "owner"));
    stranger =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "stranger"));
    ASSERT_TRUE(listener->isConnected() && owner->isConnected() && stranger->isConnected());
    // Owning both names makes this connection the sender whose signals the tests expect to count;
    // the stranger owns none.
    ASSERT_TRUE(owner->registerService("org.freedesktop.login1"));
    ASSERT_TRUE(owner->registerService("org.gnome.ScreenSaver"));
    // The listener serves as both the system and the session connection, since one private bus
    // plays both.
    events = std::make_unique<platform::DBusSystemEvents>(*listener, *listener);
  }
  void TearDown() override {
    // The events object goes before the named connections it listens on are closed.
    events.reset();
    for (const char* name : {"listener", "owner", "stranger"}) {
      QDBusConnection::disconnectFromBus(name);
    }
  }

  // An ASSERT inside a void helper ends only the helper, not the test that called it.
  static void emitSignal(QDBusConnection& from, const char* path, const char* interface,
                         const char* name, bool value) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message << value;
    ASSERT_TRUE(from.send(message));
  }
  void screenSaver(QDBusConnection& from, bool active) {
    emitSignal(from, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", active);
  }
  void sleep(QDBusConnection& from, bool goingToSleep) {
    emitSignal(from, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
               goingToSleep);
  }

  testsupport::SessionBus bus{{.accessibility = false}};
  std::unique_ptr<QDBusConnection> listener, owner, stranger;
  std::unique_ptr<platform::DBusSystemEvents> events;
};

TEST_F(DBusSystemEventsTest, TellsTheLockTheUnlockAndTheWake) {
  QSignalSpy locked(events.get(), &platform::SystemEvents::screenLockedChanged);
  QSignalSpy unlocked(events.get(), &platform::SystemEvents::screenUnlocked);
  QSignalSpy woke(events.get(), &platform::SystemEvents::systemWoke);

  screenSaver(*owner, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return locked.count() == 1; }, 5000));
  EXPECT_TRUE(events->isScreenLocked());
  screenSaver(*owner, true);  // said again: nothing new
  sleep(*owner, true);        // going to sleep is no wake
  sleep(*owner, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return woke.count() == 1; }, 5000));
  screenSaver(*owner, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return unlocked.count() == 1; }, 5000));
  EXPECT_FALSE(events->isScreenLocked());
  // Two changes were reported, to locked and back to unlocked; the repeated lock signal added
  // none.
  EXPECT_EQ(locked.count(), 2);
  EXPECT_EQ(woke.count(), 1);
}

TEST_F(DBusSystemEventsTest, IgnoresTheSameSignalsFromAnyoneElse) {
  QSignalSpy locked(events.get(), &platform::SystemEvents::screenLockedChanged);
  QSignalSpy woke(events.get(), &platform::SystemEvents::systemWoke);
  screenSaver(*stranger, true);
  sleep(*stranger, false);
  // A signal from the real owner afterwards arrives after the stranger's would have.
  sleep(*owner, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return woke.count() == 1; }, 5000));
  QTest::qWait(200);  // room for anything else to arrive
  EXPECT_EQ(locked.count(), 0);
  EXPECT_EQ(woke.count(), 1);
}

}  // namespace
