#!/usr/bin/python3
"""Runs the Orca screen reader with a speech server that writes each thing
Orca says, one a line, to the file named by $ORCA_SPEECH_FILE instead of
saying it: no sound device or speech synthesiser is needed, and nothing
waits on one. Usage: orca_speech.py [ORCA-OPTIONS]
"""

import os
import sys

from orca import speechserver


def _say(text):
    with open(os.environ["ORCA_SPEECH_FILE"], "a", encoding="utf-8") as out:
        out.write(text.replace("\n", " ") + "\n")


class SpeechServer(speechserver.SpeechServer):
    @staticmethod
    def getFactoryName():
        return "file"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        return SpeechServer()

    def getInfo(self):
        return ["file", "file"]

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        if text:
            _say(text)

    def speakCharacter(self, character, acss=None):
        _say(character)

    def speakKeyEvent(self, event, acss=None):
        _say(event.getKeyName())


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import orca.settings
    orca.settings.speechServerFactory = "orca_speech"
    orca.settings.speechFactoryModules = ["orca_speech"]
    sys.argv[0] = "/usr/bin/orca"
    with open("/usr/bin/orca", encoding="utf-8") as launcher:
        exec(compile(launcher.read(), "/usr/bin/orca", "exec"))
