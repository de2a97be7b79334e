#include "Sources/App/SingleInstanceGuard.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <cerrno>
#include <csignal>

#include "Platform/MainLoop/Await.h"

namespace murmel {

namespace {

const QByteArray showRequest = "show\n";
const QByteArray answer = "ok\n";
constexpr int requestLimit = 64;  // bytes; anything longer is no request of ours
constexpr int connectMilliseconds = 500;
constexpr double retrySeconds = 0.1;
constexpr int staleMilliseconds = 1000;
constexpr int contentionMilliseconds = 3000;
constexpr int retryMilliseconds = 20;

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path folder, const QString& applicationId,
                                         platform::MainLoop& loop, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), applicationId_(applicationId), loop_(loop) {}

SingleInstanceGuard::~SingleInstanceGuard() = default;

std::filesystem::path SingleInstanceGuard::lockPath() const {
  return folder_ / (applicationId_.toStdString() + ".lock");
}

std::filesystem::path SingleInstanceGuard::socketPath() const {
  return folder_ / (applicationId_.toStdString() + ".socket");
}

SingleInstanceGuard::Outcome SingleInstanceGuard::takeLock() {
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(lockPath().string()));
  // A running holder keeps a file lock on its lock file, so Qt never takes its lock away, however
  // old. The age only counts for a lock file whose maker died before writing it completely (it
  // names no process): after a second it is taken for stale. Never 0: such a file would then keep
  // every later launch out for good.
  lock_->setStaleLockTime(staleMilliseconds);
  QDeadlineTimer deadline(contentionMilliseconds);
  for (;;) {
    if (lock_->tryLock(0)) return Outcome::onlyInstance;
    if (lock_->error() != QLockFile::LockFailedError) {
      problem_ = lock_->error() == QLockFile::PermissionError ? "permission denied"
                                                              : "the file could not be made";
      return Outcome::unavailable;
    }
    // Something that is no file takes the lock's place: Qt cannot make the file and reports it
    // as taken, although nobody holds it.
    if (auto obstruction = this->obstruction()) {
      problem_ = *obstruction;
      return Outcome::unavailable;
    }
    // A running holder keeps us out. Otherwise another launch is making the lock file or clearing
    // a crashed run's at this very moment (Qt then fails the attempt): try again shortly, so
    // that launches at the same moment never all give up.
    if (holderIsRunning() || deadline.hasExpired()) return Outcome::anotherInstance;
    if (lock_->tryLock(retryMilliseconds)) return Outcome::onlyInstance;
  }
}

bool SingleInstanceGuard::holderIsRunning() const {
  qint64 pid = 0;
  QString host, application;
  if (!lock_->getLockInfo(&pid, &host, &application) || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::string> SingleInstanceGuard::obstruction() const {
  std::error_code error;
  auto type = std::filesystem::symlink_status(lockPath(), error).type();
  switch (type) {
    case std::filesystem::file_type::regular:
    case std::filesystem::file_type::not_found:
      return std::nullopt;
    case std::filesystem::file_type::directory:
      return "a folder is in its place";
    case std::filesystem::file_type::symlink:
      return "a link is in its place";
    default:
      if (error) return error.message();
      return "something that is not a file is in its place";
  }
}

bool SingleInstanceGuard::listen() {
  QString path = QString::fromStdString(socketPath().string());
  // We hold the lock, so a socket file there is a crashed instance's.
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* connection = server_->nextPendingConnection()) serve(connection);
  });
  return true;
}

void SingleInstanceGuard::serve(QLocalSocket* connection) {
  connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
  connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
    if (!connection->canReadLine()) {
      if (connection->bytesAvailable() > requestLimit) connection->abort();
      return;
    }
    QByteArray request = connection->readLine(requestLimit);
    if (request != showRequest) {
      connection->abort();
      return;
    }
    connection->write(answer);
    connection->disconnectFromServer();
    emit showRequested();
  });
}

bool SingleInstanceGuard::askOnce() {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath().string()));
  if (!socket.waitForConnected(connectMilliseconds)) return false;
  socket.write(showRequest);
  if (!socket.waitForBytesWritten(connectMilliseconds)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(connectMilliseconds)) return false;
  }
  return socket.readLine(requestLimit) == answer;
}

platform::Task<bool> SingleInstanceGuard::askRunningInstanceToShow(double timeoutSeconds) {
  double deadline = loop_.now() + timeoutSeconds;
  for (;;) {
    if (askOnce()) co_return true;
    if (loop_.now() >= deadline) co_return false;
    co_await platform::after(loop_, retrySeconds);
  }
}

}  // namespace murmel
