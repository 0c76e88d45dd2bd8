#pragma once

// Why a failure was recorded, where its code alone does not say: several
// codes are recorded for more than one reason (-2, -3, -4, -8), and one
// number means a transport failure or a service's code by where it came
// from. The last-error record keeps the reason beside the code, and its
// English reading (DBGetLastErrorReason) is the reason's.
enum class FailureReason {
    OfTheCode,         // the code's own meaning (DoGetResultText)
    Transport,         // the network layer's error code (a QNetworkReply::NetworkError)
    ServiceAnswer,     // the non-zero "code" of the service's answer
    BlankArgument,     // -2: a required text argument is missing or blank
    InvalidArgument,   // -2: DBGetServerInfo's null pointer or size of 0 or less
    NotHttpUrl,        // -2: the HTTP file functions' URL is not http or https
    BufferGuard,       // -3: the buffer is null or under 16 bytes
    NullRequestBody,   // -3: a data operation's request body is null
    ResultDoesNotFit,  // -3: the result is not shorter than the buffer
    AnswerPastLimit,   // -3: the answer was cancelled as it passed its limit
    BlankAddress,      // -4: the service address (or request URL) is blank
    AddressNotAccepted, // -4: a service function before an address was accepted
    OtherQtMajor,      // -8: the process runs the other Qt major
    LateApplication,   // -8: the host made its application object after the library's
    ForkedChild,       // -8: a child of fork() after the library's thread started
    ThreadNotStarted,  // -8: the library's Qt thread could not be started
};
