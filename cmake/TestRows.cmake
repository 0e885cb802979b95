# The rows ctest schedules apart (see ZenTestRows.cmake), measured with
# .ci/row-times: each row's user+system time against its wall time. A waiter's
# processes are busy a quarter of its wall time or less (most under a tenth)
# in the build(s) named; a row that waits in the normal build but is busy under
# the sanitizers waits in the normal build only. A new row needs no entry: it
# is a cpu row, and ctest learns its cost from its first run.

# Rows that mostly wait: the builds they wait in (normal, asan or both) and a
# pattern of their names.
set(zen_waiting_rows
  # Simulated slow, noisy or silent lines, waited out in real time.
  normal,asan "^Rows/LineShapes\\."
  normal,asan "^Seeds/RandomLine\\."
  normal,asan "^Seeds/SessionJourney\\."
  normal,asan "^Boxes/MonitorBoxSweep\\..*/NoResponse$"
  normal,asan "^Media/SessionEndOn\\..*_Faults$"
  normal,asan "^SpaStates/FailureUnderTheClosesQuestion\\..*Silent$"
  normal      "^Media/SessionEndOn\\..*_Connecting_Commands$"
  # Real time-outs and slow replies.
  normal,asan "^MonitorBound\\."
  normal,asan "^ConnectionEnd\\.GivingUpOnASilentController"
  normal,asan "^Shipped/DownloadFaults\\.DroppedAndDamagedRepliesAreResent"
  normal      "^Shipped/DownloadFaults\\."
  normal,asan "^ModemBoxes\\.ACallThatFailedIsNotDialledAgain"
  normal      "^ModemE2E\\.CallsThatDoNotConnect"
  normal      "^Shipped/ModemDownload\\."
  normal,asan "^LateDumpAnnouncement\\.AnswersToADumpsResendAreNotTaken"
  normal      "^LateDumpAnnouncement\\."
  normal,asan "^SlowReplies\\.ADumpFromAControllerAt600Baud"
  normal      "^SlowReplies\\."
  normal      "^LateSetReply\\."
  normal      "^Media/ArrivedReply\\."
  # Modem calls and their reset waits.
  asan        "^Media/SessionEndOn\\..*/Modem_(Connecting|Monitored_PollWait)_Commands$"
  normal,asan "^ModemE2E\\.ARedialTwoSecondsAfterAHangUpWaitsTheRestOfSixSeconds"
  asan        "^ModemE2E\\.CallsThatDoNotConnect"
  # Closes and deletes waiting out a slow download or the user's questions.
  normal,asan "^SiteWindowLifetimes/ACloseTurnedDownAnywhere\\."
  normal,asan "^SiteWindowLifetimes\\.(ACloseNeverEndsUnderADialogOpenedWhileItWaits|ACloseTurnedDownAtALaterQuestionLeavesTheDownloadRunning|ACloseDuringASlowDownloadStopsItAndWritesItsAttempt|AnAutomaticDownloadDueUnderACloseQuestionRunsAfterItsNo|ADownloadThatStartsUnderALaterQuestionIsAskedAboutBeforeAnythingEnds|NothingStartsOnASiteWhileItsDeleteWaits)$"
  # The user's questions left up while a line times out, fails or goes quiet.
  normal,asan "^SessionBoxes\\.(AFailureUnderTheUsersQuestionWaitsForHisAnswer|APollFailureUnderTheUsersQuestionWaitsForHisAnswer)$"
  normal,asan "^Boxes/BoxSweep\\.RunEndedUnderTheBoxGoesNoFurther/Abort(Session|Download)_TimeOut_Yes$"
  normal,asan "^MonitorRules\\.AnAutomaticDownloadDueUnderTheMonitoringsQuestionStaysDue$"
  # The engine's own time-outs, resends and quiet lines.
  normal,asan "^SlowLineSchedule\\."
  normal,asan "^DumpTest\\.(WhatIsStoredIsWhatTheControllerServedWhenTheLineDeliversCopiesInTurn|ALineThatKeepsSendingIsGivenUpAndAQuietOneAlwaysSends|ATrickleShortOfTheDumpSizeEndsAtTheCap|ADumpCutWhileItsAnswerMayBeUnderWayIsResentOnlyAfterAMarkedRead)$"
  normal,asan "^EngineTest\\.(ResendCountsShowOnTheConsole|UnansweredRequestsAreResentUpToTheLimitThenFail|SetTimeOutsFollowTheResendCount|NoiseOfAnyBytesEndsEachTransmissionWithinItsBound)$"
  normal,asan "^LinkFixture\\.TcpFaultyRepliesAreResentUpToTheLimit$"
  normal,asan "^AtDiallerTest\\.AnEscapeAnsweredLateIsNotTakenForTheHangUpsAnswer$"
  normal,asan "^Simulator\\.EveryFaultKindIsObservable$"
  normal,asan "^Requests/LinkStates\\..*/SecondQuitOnAModemLine$"
  normal,asan "^XminFaults\\.(RetriedBlockOfHistoryCodesIsReadAgain|SessionClosedUnderTheAgentsQuestionKeepsTheAgentAlive)$"
  normal      "^Media/SessionEndOn\\..*/Modem_(Events|History)_Commands$"
  # The journeys under X, waiting on the simulators, the modem's reset and
  # the menus of a restarted program.
  normal,asan "^(sitewnd_menus_under_x|SiteWindow\\.TheSiteMenuFollowsTheTreeAfterNewOpenAndRestart)$"
  normal      "^Journey\\.FromAnEmptyFolderToTheReopenedProgram$"
  normal      "^FaultPass\\."
  normal      "^(Commands/KeptClicks|ClickAfterDrop)\\."
  normal      "^Questions/OneQuestionAtATime\\."
  normal      "^BoxesUnderSession\\.(AccessFailedAnsweredAfterTheLinkClosedUnderIt|RefusedRelayLoginAnsweredAfterTheRelayClosed)$"
)

# Known long rows: a pattern of their names and their seconds in the normal and
# the sanitizer build. The first pattern a row matches gives its cost.
set(zen_long_rows
  "^Seeds/RandomLine\\..*/Xmin"                                        55  58
  "^Seeds/RandomLine\\..*/HiLoOverTheRelay$"                           36  40
  "^Seeds/RandomLine\\."                                               25  28
  "^Rows/CutShortSave\\..*_Fleet10000$"                                48 100
  "^Rows/CutShortSave\\..*_Fleet2000$"                                 10  30
  "^Rows/LineShapes\\..*/TheLargestRingCutMidDumpAt300Baud$"              63  65
  "^Rows/LineShapes\\..*/(ASilentLine|NoiseAfterAReply|NoiseAfterAReplyAt5BytesASecond|AReplyThatNeverEnds|AReplyThatNeverEndsAt5BytesASecond|AControllerPacedAt1200OverTcpHiLo)$"
                                                                       37  38
  "^Rows/LineShapes\\."                                                18  20
  "^Seeds/DrawnCutShortSave\\."                                        12  50
  "^SpaStates/FailureUnderTheClosesQuestion\\..*Silent$"               75  95
  "^MonitorBound\\."                                                   31  33
  "^SlowLineSchedule\\."                                              44  52
  "^Journey\\.FromAnEmptyFolderToTheReopenedProgram$"                  17  36
  "^FaultPass\\."                                                     15  29
  "^DumpTest\\.WhatIsStoredIsWhatTheControllerServedWhenTheLineDeliversCopiesInTurn$"
                                                                       16  17
  "^SessionBoxes\\.AFailureUnderTheUsersQuestionWaitsForHisAnswer$"    15  16
  "^(sitewnd_menus_under_x|SiteWindow\\.TheSiteMenuFollowsTheTreeAfterNewOpenAndRestart)$"
                                                                       11  18
  "^ConnectionEnd\\.GivingUpOnASilentController"                       29  31
  "^Boxes/MonitorBoxSweep\\..*/NoResponse$"                            29  31
  "^Media/SessionEndOn\\..*/Modem_"                                    15  25
  "^SiteWindowLifetimes"                                               15  30
  "^ModemBoxes\\.ACallThatFailedIsNotDialledAgain"                     19  20
  # The questions left up while another site goes on: 4 to 60 s a row, busy
  # under the sanitizers; started last for want of a cost, they kept the run
  # going most of a minute after every other row had ended.
  "^Questions/OneQuestionAtATime\\."                                  15  13
  # The journeys on whose seeds a slow site downloads (SessionJourneyTest.cpp).
  "^Seeds/SessionJourney\\..*/(1|5|9|13)$"                             45  50
  "^Seeds/SessionJourney\\."                                            8  10
)
