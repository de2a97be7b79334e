#include "Platform/Desktop/Http/QtHttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <coroutine>

namespace platform {

namespace {

constexpr int maxRedirects = 5;

// Errors of the connection or the proxy, which leave an answer incomplete even after its status
// line arrived; errors from 200 on stand for HTTP statuses, which are answers.
bool isTransportError(QNetworkReply::NetworkError error) {
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

}  // namespace

// Collects the reply's body and resumes the request when the reply has finished, was too long or
// took too long.
struct QtHttpClient::ReplyAwaiter {
  QNetworkReply* reply;
  MainLoop& loop;
  HttpLimits limits;
  QByteArray body;
  bool tooLarge = false;
  bool timedOut = false;
  TimerHandle timer;

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle) {
    timer = loop.after(limits.timeout, [this] {
      timedOut = true;
      reply->abort();  // finishes the reply, which resumes the request
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readAvailable(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, handle] {
      timer.cancel();
      reply->disconnect();
      if (!tooLarge && !timedOut) readAvailable();
      handle.resume();  // may end the request and its frame: nothing of this awaiter after it
    });
  }

  void await_resume() const noexcept {}

  void readAvailable() {
    if (tooLarge) return;
    if (body.size() + reply->bytesAvailable() > limits.maxBodyBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    body += reply->readAll();
  }
};

Task<HttpResult> QtHttpClient::get(QUrl url, HttpLimits limits) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(maxRedirects);
  QNetworkReply* reply = manager_.get(request);
  ReplyAwaiter awaiter{.reply = reply, .loop = loop_, .limits = limits, .body = {}};
  co_await awaiter;
  reply->deleteLater();

  HttpResult result;
  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (awaiter.tooLarge) {
    result.error = QStringLiteral("The answer is longer than %1 bytes").arg(limits.maxBodyBytes);
  } else if (awaiter.timedOut) {
    result.error = QStringLiteral("The request timed out");
  } else if (!status.isValid() || isTransportError(reply->error())) {
    result.error = reply->errorString();
  } else {
    result.status = status.toInt();
    result.body = std::move(awaiter.body);
  }
  co_return result;
}

}  // namespace platform
