<?xml version="1.0" encoding="UTF-8"?>
<!-- Shows a Dulo XML summary (*_Dulo.xml) in a web browser: each group of the summary as a
     titled table, each value with its units, transects side by side with the measurement. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/Channel">
    <html>
      <head>
        <title>Dulo summary: <xsl:value-of select="SiteInformation/StationName"/></title>
        <style>
          body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; color: #222; }
          h1 { font-size: 15pt; margin-bottom: 0.2em; }
          h2 { font-size: 12pt; margin: 1.2em 0 0.3em; border-bottom: 1px solid #ccc; }
          h3 { font-size: 10.5pt; margin: 0.8em 0 0.2em; color: #1f5fa8; }
          table { border-collapse: collapse; margin-bottom: 0.4em; }
          td { border: 1px solid #ddd; padding: 2px 8px; vertical-align: top; }
          td.name { background: #f4f6f9; font-weight: bold; }
          td.value { text-align: right; font-family: monospace; }
          .units { color: #777; font-size: 9pt; }
          .meta { color: #555; }
        </style>
      </head>
      <body>
        <h1><xsl:value-of select="SiteInformation/StationName"/>
          <xsl:text> </xsl:text><span class="meta">(<xsl:value-of select="SiteInformation/SiteID"/>)</span></h1>
        <p class="meta">File <xsl:value-of select="@DuloFilename"/>, written by
          <xsl:value-of select="@DuloVersion"/></p>
        <xsl:for-each select="*">
          <h2><xsl:value-of select="name()"/></h2>
          <xsl:call-template name="group"/>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>

  <!-- A group: its plain values in one table, then each sub-group with its own heading. -->
  <xsl:template name="group">
    <xsl:if test="*[not(*)]">
      <table>
        <xsl:for-each select="*[not(*)]">
          <tr>
            <td class="name"><xsl:value-of select="name()"/></td>
            <td class="value"><xsl:value-of select="."/></td>
            <td class="units"><xsl:value-of select="@unitsCode"/></td>
          </tr>
        </xsl:for-each>
      </table>
    </xsl:if>
    <xsl:for-each select="*[*]">
      <h3><xsl:value-of select="name()"/>
        <xsl:if test="Filename"><xsl:text> </xsl:text><xsl:value-of select="Filename"/></xsl:if></h3>
      <xsl:call-template name="group"/>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
